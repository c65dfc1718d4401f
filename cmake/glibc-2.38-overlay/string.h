/* The system's <string.h> with what glibc 2.38 and later add to it, for a build that checks the tree against a
   newer C library than the machine's: strlcpy and strlcat, declared as glibc 2.38 declares them (C linkage, in
   the default feature set). A declaration of either name in the tree with C++ linkage that comes first fails to
   compile beside them; one that comes after them would silently take their C linkage, so both names are also
   poisoned: the tree may neither declare nor call them, since older C libraries do not have them at all. */
#include_next <string.h>

#ifndef KALTO_GLIBC_2_38_STRING_H
#define KALTO_GLIBC_2_38_STRING_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
extern size_t strlcpy(char* __restrict dest, const char* __restrict src, size_t n) __THROW __nonnull((2));
extern size_t strlcat(char* __restrict dest, const char* __restrict src, size_t n) __THROW __nonnull((2));
#ifdef __cplusplus
}
#endif
#pragma GCC poison strlcpy strlcat
#endif
