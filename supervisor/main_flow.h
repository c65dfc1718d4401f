// The supervisor's main flow and the command-line option it reads.
#pragma once

// Runs the job with the program's words (the first is the name the supervisor was started under). Never returns:
// the process ends with the job's exit status.
[[noreturn]] void supervisor_main(int word_count, char** words);

// Sets job.thread_count from each "--nthreads" word among the words after the first and the word that follows it
// (a decimal number: leading white space, an optional sign, the digits; 0 without digits). A "--nthreads" that is
// the last word has no value and is ignored.
void read_thread_count_option(int word_count, char** words);

// Answers a start with "--version" or "--help" as the only word after the program's name: prints the version or
// the usage to the standard output and returns true; the caller then ends with 0 before anything is written into
// the current folder. False for any other command line.
bool answer_own_option(int word_count, char** words);
