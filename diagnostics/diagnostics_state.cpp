// The diagnostics' one record, and its fields as the runtime and the crash report read them.
#include "diagnostics/diagnostics.h"
#include "diagnostics/diagnostics_state.h"
#include "support/text.h"

DIAGNOSTICS_STATE diagnostics_state;

int diagnostics_running() { return diagnostics_state.running; }

int diagnostics_flag_set(int mask) { return diagnostics_state.flags & mask; }

const char* diagnostics_install_dir() { return diagnostics_state.install_dir; }

const char* diagnostics_data_dir() { return diagnostics_state.data_dir; }

const char* diagnostics_symstore() { return diagnostics_state.symstore; }

int diagnostics_use_proxy() { return diagnostics_state.use_proxy; }

const char* diagnostics_proxy() { return diagnostics_state.proxy; }

int diagnostics_set_symstore(const char* text)
{
    if (text != nullptr && diagnostics_state.symstore[0] == '\0') {
        text_copy(diagnostics_state.symstore, text, sizeof diagnostics_state.symstore);
    }
    return 0;
}

void diagnostics_mark_aborted() { diagnostics_state.aborted_by_client.store(1); }

int diagnostics_aborted() { return diagnostics_state.aborted_by_client.load(); }
