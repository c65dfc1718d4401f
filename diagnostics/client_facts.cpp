// The client's facts that a crash report prints, read once at start from the slot's "init_data.xml".
#include <cstdio>

#include "client_data/init_data_facts.h"
#include "diagnostics/diagnostics_state.h"
#include "platform/registry.h"
#include "support/slot_files.h"
#include "support/text.h"

void read_client_facts(DIAGNOSTICS_STATE& state)
{
    // Read before anything else of the slot: a FIFO or a device in the file's place must not hold the start.
    INIT_DATA_FACTS facts;
    if (read_init_data_facts(INIT_DATA_FILE, facts)) {
        text_copy(state.data_dir, facts.kalto_dir, sizeof state.data_dir);
        text_copy(state.symstore, facts.symstore, sizeof state.symstore);
        if (facts.use_http_proxy) {
            state.use_proxy = 1;
            // Room for the whole text, which is then cut at the field's last byte.
            char proxy[sizeof facts.http_server_name + 16];
            snprintf(proxy, sizeof proxy, "%s:%d", facts.http_server_name, facts.http_server_port);
            text_copy(state.proxy, proxy, sizeof state.proxy);
        }
    }
    read_install_dir(state);
}
