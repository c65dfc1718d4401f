// The job checker's output: the findings compiler style and a table of what would run, or one JSON document.
#pragma once
#include <string>

#include "check_examine.h"

// The findings compiler style (the job file, line and column), then a table of each program as it would start and
// the closing verdict; `slot` is the slot's folder as the table names it.
std::string plain_text(const CHECK_RESULT& r, const std::string& slot);
// The same as one JSON document.
std::string json_text(const CHECK_RESULT& r, const std::string& slot);
