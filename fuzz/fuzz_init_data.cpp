// Fuzzes the reading of an init data file with its nested host, proxy and preference records: any bytes are read
// through a stream, as the runtime reads the real file, and the record is copied and released afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "client_data/init_data_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!f) return 0;
    static APP_INIT_DATA record;
    parse_init_data_file(f, record);
    std::fclose(f);
    APP_INIT_DATA copy;
    copy.copy(record);
    return 0;
}
