// The init data record's own operations: clearing, copying, and the runtime's own record.
#include "client_data/init_data.h"

#include "platform/errors.h"

#include <cstdlib>
#include <cstring>

APP_INIT_DATA::~APP_INIT_DATA() { free_project_preferences(); }

void APP_INIT_DATA::clear() { static_cast<INIT_DATA_FIELDS&>(*this) = INIT_DATA_FIELDS(); }

void APP_INIT_DATA::free_project_preferences()
{
    std::free(project_preferences);
    project_preferences = nullptr;
}

int APP_INIT_DATA::copy(const APP_INIT_DATA& from)
{
    if (&from == this) return 0;
    free_project_preferences();
    static_cast<INIT_DATA_FIELDS&>(*this) = from;
    project_preferences = nullptr;
    if (!from.project_preferences) return 0;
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
