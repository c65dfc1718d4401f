// The init data record's own operations, and the runtime's loading of "init_data.xml".
#include "runtime/init_data.h"

#include "support/clock.h"
#include "support/errors.h"
#include "support/files.h"

#include <cstdlib>
#include <cstring>

APP_INIT_DATA::~APP_INIT_DATA()
{
    free_project_preferences();
}

void APP_INIT_DATA::clear()
{
    static_cast<INIT_DATA_FIELDS&>(*this) = INIT_DATA_FIELDS();
}

void APP_INIT_DATA::free_project_preferences()
{
    std::free(project_preferences);
    project_preferences = nullptr;
}

int APP_INIT_DATA::copy(const APP_INIT_DATA& from)
{
    // Copying onto itself would otherwise free the very text that is about to be duplicated.
    if (&from == this) return 0;
    free_project_preferences();
    static_cast<INIT_DATA_FIELDS&>(*this) = from;
    // The assignment above also copied the other record's pointer. It is dropped at once, so that
    // a failed allocation cannot leave two records owning, and later freeing, one text.
    project_preferences = nullptr;
    if (!from.project_preferences) return 0;
    // One byte more for the terminator: "abc" takes 4.
    size_t size = std::strlen(from.project_preferences) + 1;
    char* text = static_cast<char*>(std::malloc(size));
    if (!text) return E_MALLOC_FAILED;
    std::memcpy(text, from.project_preferences, size);
    project_preferences = text;
    return 0;
}

APP_INIT_DATA& runtime_init_data()
{
    static APP_INIT_DATA record;
    return record;
}

namespace {

const char init_data_file_name[] = "init_data.xml";

}  // namespace

int load_init_data()
{
    APP_INIT_DATA& record = runtime_init_data();
    char prefix[256];

    record.free_project_preferences();
    record.clear();
    // Without a file the runtime still checkpoints at the usual interval.
    record.checkpoint_period = 300;

    FILE* file = path_exists(init_data_file_name) ? kalto_open_file(init_data_file_name, "r") : nullptr;
    if (!file) {
        std::fprintf(stderr, "%s Can't open init data file - running in standalone mode\n",
                     log_line_prefix(prefix, sizeof prefix));
        return E_FOPEN_FAILED;
    }
    int retval = parse_init_data_file(file, record);
    std::fclose(file);
    if (retval) {
        std::fprintf(stderr, "%s Can't parse init data file - running in standalone mode\n",
                     log_line_prefix(prefix, sizeof prefix));
        return retval;
    }
    return 0;
}
