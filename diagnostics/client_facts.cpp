// The client's facts that a crash report prints, read once at start from the slot's "init_data.xml".
#include <cstdio>
#include <cstring>

#include "diagnostics/state.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "support/text.h"
#include "support/xml.h"

void read_client_facts(DIAGNOSTICS_STATE& state)
{
    // Read before anything else of the slot: a FIFO or a device in the file's place must not hold the start.
    platform::FILE_KIND kind = platform::FILE_KIND::MISSING;
    platform::SYSTEM_ERROR error = 0;
    FILE* file = platform::open_regular_file("init_data.xml", false, platform::LINKS::FOLLOW, kind, error);
    if (file != nullptr) {
        char line[256];
        char server_name[256] = {};
        int server_port = 0;
        while (fgets(line, sizeof line, file) != nullptr) {
            if (strstr(line, "</app_init_data>") != nullptr) break;
            if (find_text_value(line, "<kalto_dir>", state.data_dir, sizeof state.data_dir)) continue;
            if (find_text_value(line, "<symstore>", state.symstore, sizeof state.symstore)) continue;
            if (strstr(line, "<use_http_proxy/>") != nullptr) {
                state.use_proxy = 1;
                continue;
            }
            if (find_text_value(line, "<http_server_name>", server_name, sizeof server_name)) continue;
            find_int_value(line, "<http_server_port>", server_port);
        }
        fclose(file);
        if (state.use_proxy) {
            // Room for the whole text, which is then cut at the field's last byte.
            char proxy[sizeof server_name + 16];
            snprintf(proxy, sizeof proxy, "%s:%d", server_name, server_port);
            text_copy(state.proxy, proxy, sizeof state.proxy);
        }
    }
    read_install_dir(state);
}
