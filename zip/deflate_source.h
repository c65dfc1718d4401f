// Inside the facade: a libzip source that hands libzip a file already deflated, so the archive gets zlib's
// deflate with its usual memory level (libzip's own runs with the largest one, a quarter slower for no gain).
#pragma once
#include <zip.h>

// A source for zip_file_add that reads `path` and deflates it at `level` (1 to 9) while libzip copies it, with
// the file's modification time and permission bits. Null with libzip's error in the archive when it cannot be
// made.
zip_source_t* deflate_file_source(zip_t* archive, const char* path, int level);
