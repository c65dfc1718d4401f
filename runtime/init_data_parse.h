// Reading "init_data.xml" into the init data record. The reader knows the record; the record knows nothing of
// the reader, so a program that only holds or copies a record needs none of this.
#pragma once
#include "runtime/init_data.h"

#include <cstdio>

// Reads "init_data.xml" of the current directory into the runtime's record, which is first cleared with a
// checkpoint period of 300 seconds. 0; E_FOPEN_FAILED when there is no readable file; or the error of
// parse_init_data_file. Each failure is reported on the standard error, ending with "running in standalone mode".
int load_init_data();

// Reads an open init data file into `record`. 0; E_XML_SYNTAX when the root element is not "app_init_data" (the
// record is then unchanged) or the file ends before its end tag (what was read stays); or the error of the
// project preferences copy or of the global preferences.
int parse_init_data_file(FILE* file, APP_INIT_DATA& record);
