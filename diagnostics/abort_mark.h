// Whether the client aborted the process: a crash report made after an abort ends with E_ABORTED_VIA_GUI.
#pragma once

// Marks the process as aborted by the client; may be called from any thread.
void diagnostics_mark_aborted();
// 1 once diagnostics_mark_aborted was called, else 0.
int diagnostics_aborted();
