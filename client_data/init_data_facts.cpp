// The crash report's facts of the init data file, found line by line.
#include "client_data/init_data_facts.h"

#include "platform/files.h"
#include "support/xml.h"

#include <cstdio>
#include <cstring>

bool read_init_data_facts(const char* path, INIT_DATA_FACTS& facts)
{
    facts = INIT_DATA_FACTS();
    platform::FILE_KIND kind = platform::FILE_KIND::MISSING;
    platform::SYSTEM_ERROR error = 0;
    FILE* file = platform::open_regular_file(path, platform::READ_AS::TEXT, platform::LINKS::FOLLOW, kind, error);
    if (file == nullptr) return false;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strstr(line, "</app_init_data>") != nullptr) break;
        if (find_text_value(line, "<kalto_dir>", facts.kalto_dir, sizeof facts.kalto_dir)) continue;
        if (find_text_value(line, "<symstore>", facts.symstore, sizeof facts.symstore)) continue;
        if (std::strstr(line, "<use_http_proxy/>") != nullptr) {
            facts.use_http_proxy = true;
            continue;
        }
        if (find_text_value(line, "<http_server_name>", facts.http_server_name, sizeof facts.http_server_name))
            continue;
        find_int_value(line, "<http_server_port>", facts.http_server_port);
    }
    std::fclose(file);
    return true;
}
