// The diagnostics' one process-wide record, shared by the files of the module (not part of its interface).
#pragma once
#include <atomic>
#include <cstdio>

#include "diagnostics/diagnostics.h"

struct DIAGNOSTICS_STATE {
    int running = 0;  // 1 from the first diagnostics_start until diagnostics_stop
    int flags = 0;    // the flag word given to the start
    char stdout_file[DIAG_PATH_SIZE] = {};
    char stdout_old_file[DIAG_PATH_SIZE] = {};
    char stderr_file[DIAG_PATH_SIZE] = {};
    char stderr_old_file[DIAG_PATH_SIZE] = {};
    FILE* stdout_stream = nullptr;  // the reopened standard streams, null while not redirected
    FILE* stderr_stream = nullptr;
    double stdout_size = 0;  // the size of each redirected file at start-up
    double stderr_size = 0;
    char data_dir[DIAG_PATH_SIZE] = {};     // <kalto_dir> of the init data file
    char install_dir[DIAG_PATH_SIZE] = {};  // the client's install directory
    char symstore[DIAG_SHORT_SIZE] = {};    // <symstore> of the init data file
    int use_proxy = 0;                      // the init data file holds "<use_http_proxy/>"
    char proxy[DIAG_SHORT_SIZE] = {};       // "name:port" when the proxy is used
    std::atomic<int> aborted_by_client{0};  // set by the runtime's abort path on its timer thread
};

// Written by the thread that starts and stops the runtime; only the aborted flag comes from another thread.
extern DIAGNOSTICS_STATE diagnostics_state;

// Reads the client's facts from "init_data.xml" in the current directory into the state.
void read_client_facts(DIAGNOSTICS_STATE& state);
// Reads the client's install directory from the installer's registry key; empty when the key or value is missing.
void read_install_dir(DIAGNOSTICS_STATE& state);
