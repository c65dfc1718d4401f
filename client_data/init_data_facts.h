// The few facts of "init_data.xml" that a crash report prints, read line by line at the diagnostics' start.
#pragma once

// What the crash report names of the client: its data directory, the project's symbol store and the HTTP proxy.
struct INIT_DATA_FACTS {
    char kalto_dir[256] = "";     // <kalto_dir>
    char symstore[256] = "";      // <symstore>
    bool use_http_proxy = false;  // a line holds "<use_http_proxy/>"
    char http_server_name[256] = "";
    int http_server_port = 0;  // 0 when no line names it
};

// Reads `path` (a plain file only, so that a FIFO or a device in its place does not hold the start) into `facts`,
// which starts from its cleared values; false when there is no such file. It prints nothing and asks for no root
// element: each line up to the first that holds "</app_init_data>" is searched for the first of the elements above
// that it holds, wherever it stands in the document, and a later line overwrites an earlier one; a line of 256
// bytes or more is searched in pieces, and a port is the number at the start of its text, whatever follows it.
// So it takes what parse_init_data_file does not (proxy elements outside <proxy_info>, a file without its root)
// and misses what the parser takes (two elements on one line, a long value, "<use_http_proxy>1</use_http_proxy>"):
// the crash report has always printed these facts so.
bool read_init_data_facts(const char* path, INIT_DATA_FACTS& facts);
