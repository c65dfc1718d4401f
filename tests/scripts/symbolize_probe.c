/* Prints two call-stack lines as a crash report writes them, for a frame whose call was inlined into its caller
   and for one that was not, so that symbolize can be tried on a program whose functions are known. */
#include <stdint.h>
#include <stdio.h>

__attribute__((noinline)) static void* return_address(void) { return __builtin_return_address(0); }

/* The empty statement after each call keeps it a call, not a jump that would leave no return address here. */
static inline __attribute__((always_inline)) void* inlined_step(void)
{
    void* at = return_address();
    __asm__ volatile("" ::: "memory");
    return at;
}

__attribute__((noinline)) static void* outer_step(void)
{
    void* at = inlined_step();
    __asm__ volatile("" ::: "memory");
    return at;
}

extern char __executable_start;

int main(void)
{
    uintptr_t base = (uintptr_t)&__executable_start & ~(uintptr_t)0xFFF;
    uintptr_t inlined = (uintptr_t)outer_step();
    uintptr_t direct = (uintptr_t)return_address();
    printf("- Callstack -\n");
    printf("#1  symbolize_probe+0x%lx  [0x%016lX]\n", (unsigned long)(inlined - base), (unsigned long)inlined);
    printf("#2  symbolize_probe+0x%lx  [0x%016lX]\n", (unsigned long)(direct - base), (unsigned long)direct);
    printf("#3  other_module+0x10  [0x0000000000000010]\n");
    return 0;
}
