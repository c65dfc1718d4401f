// Reading "init_data.xml" into the init data record. The reader knows the record; the record knows nothing of
// the reader, so a program that only holds or copies a record needs none of this.
#pragma once
#include "client_data/init_data.h"

#include <cstdio>

// Reads "init_data.xml" of the current directory into the runtime's record, which is first cleared with a
// checkpoint period of 300 seconds. 0; E_FOPEN_FAILED when there is no readable file; or the error of
// parse_init_data_file. Each failure is reported on the standard error, ending with "running in standalone mode".
int load_init_data();

// Reads "init_data.xml" into the runtime's record now, for a program that needs the client's data before the
// runtime starts (the supervisor's disk bound). The next load_init_data, at the runtime's start, takes this
// reading instead of reading the file again, so that each message of the reading appears once; the failures
// that reading reports ("running in standalone mode") are still reported there. The result load_init_data gives.
int load_init_data_ahead();

// Reads an open init data file into `record`. 0; E_XML_SYNTAX when the root element is not "app_init_data" (the
// record is then unchanged) or the file ends before its end tag (what was read stays); or the error of the
// project preferences copy or of the global preferences.
int parse_init_data_file(FILE* file, APP_INIT_DATA& record);
