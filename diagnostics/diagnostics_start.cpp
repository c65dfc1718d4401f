// Starting and stopping the diagnostics: the stream files, their ".old" copies, the thread list, the two monitors,
// the crash handlers and the client's facts.
#include <cstdio>

#include "diagnostics/crash_report.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/diagnostics_state.h"
#include "diagnostics/message_monitor.h"
#include "diagnostics/thread_list.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/std_stream.h"
#include "support/file_helpers.h"
#include "support/log.h"
#include "support/text.h"

namespace {

// base + suffix into a text of DIAG_PATH_SIZE bytes, cut at the last byte when it does not fit.
void form_name(char* out, const char* base, const char* suffix)
{
    text_copy(out, base, DIAG_PATH_SIZE);
    text_append(out, suffix, DIAG_PATH_SIZE);
}

double size_or_zero(const char* path)
{
    double size = 0;
    if (get_file_size(path, size) != 0) size = 0;
    return size;
}

// Redirects one stream as its two flags ask; E_FOPEN_FAILED when the file cannot take it.
int redirect(platform::STD_STREAM which, bool append, bool truncate, const char* path, double& size, FILE*& stream)
{
    if (!append && !truncate) return 0;
    // The file is the slot's own: what a task left at its name (a FIFO would hold the open for good, a link have
    // every line land elsewhere) goes, and is told in the file itself.
    platform::FILE_KIND removed = platform::FILE_KIND::MISSING;
    // What stays (a link the system cannot delete by itself, a folder with files) takes no line of this process.
    if (clear_own_name(path, &removed) != 0) return E_FOPEN_FAILED;
    if (append) size = size_or_zero(path);
    if (platform::reopen_std_stream(which, path, append) != 0) return E_FOPEN_FAILED;
    stream = which == platform::STD_ERROR ? stderr : stdout;
    // Every line of the standard error must be in the file at once, also when the process ends by terminating itself.
    if (which == platform::STD_ERROR) setvbuf(stream, nullptr, _IONBF, 0);
    if (removed != platform::FILE_KIND::MISSING)
        log_line("%s was %s, not a plain file; removed\n", path, file_kind_text(removed));
    return 0;
}

}  // namespace

int diagnostics_start(int flags, const char* out_base, const char* err_base)
{
    DIAGNOSTICS_STATE& state = diagnostics_state;
    if (state.running) return E_INVALID_PARAMETER;
    state.running = 1;
    state.flags = flags;

    if (out_base == nullptr) out_base = "stdout";
    if (err_base == nullptr) err_base = "stderr";
    form_name(state.stdout_file, out_base, ".txt");
    form_name(state.stdout_old_file, out_base, ".old");
    form_name(state.stderr_file, err_base, ".txt");
    form_name(state.stderr_old_file, err_base, ".old");
    state.data_dir[0] = '\0';
    state.install_dir[0] = '\0';
    state.symstore[0] = '\0';
    state.proxy[0] = '\0';
    state.use_proxy = 0;

    bool err_append = (flags & DIAG_STDERR_APPEND) != 0;
    bool err_truncate = (flags & DIAG_STDERR_TRUNCATE) != 0;
    bool out_append = (flags & DIAG_STDOUT_APPEND) != 0;
    bool out_truncate = (flags & DIAG_STDOUT_TRUNCATE) != 0;
    if ((err_append && err_truncate) || (out_append && out_truncate)) return E_INVALID_PARAMETER;

    // A missing file has nothing to save, so the copy's result does not matter.
    if (flags & DIAG_SAVE_STDERR) (void)platform::copy_file(state.stderr_file, state.stderr_old_file);
    if (flags & DIAG_SAVE_STDOUT) (void)platform::copy_file(state.stdout_file, state.stdout_old_file);

    int rc = redirect(platform::STD_ERROR, err_append, err_truncate, state.stderr_file, state.stderr_size,
                      state.stderr_stream);
    if (rc != 0) return rc;
    rc = redirect(platform::STD_OUTPUT, out_append, out_truncate, state.stdout_file, state.stdout_size,
                  state.stdout_stream);
    if (rc != 0) return rc;

    // Their failures are reported by themselves and do not fail the start.
    diagnostics_init_thread_list();
    diagnostics_init_unhandled_exception_monitor();
    diagnostics_init_message_monitor();
    if (int failed = diagnostics_install_crash_handlers()) {
        fprintf(stderr, "diagnostics_start(): installing the crash handlers failed, error %d\n", failed);
    }

    if (flags & DIAG_CLIENT_APP) read_client_facts(state);
    // Now, with the search path known; at the crash it would be too late to load anything.
    diagnostics_start_symbol_engine();
    diagnostics_prepare_foreground_window();
    return 0;
}

int diagnostics_start_app(int flags) { return diagnostics_start(flags | DIAG_CLIENT_APP, "stdout", "stderr"); }

int diagnostics_stop()
{
    diagnostics_stop_message_monitor();
    diagnostics_stop_unhandled_exception_monitor();
    diagnostics_free_thread_list();
    diagnostics_state.running = 0;
    return 0;
}
