# Cross-build for 64-bit ARM Linux with Debian's GNU toolchain; tests run under qemu-user on this machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER   aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Headers and libraries of the target only: the cross toolchain's sysroot, Debian's arm64 packages (multiarch) and
# the static libzip that cmake/build-libzip.sh cross-builds for the release.
if(DEFINED ENV{KALTO_LINUX_ARM64_PREFIX})
  set(KALTO_LINUX_ARM64_PREFIX "$ENV{KALTO_LINUX_ARM64_PREFIX}")
else()
  set(KALTO_LINUX_ARM64_PREFIX "/var/cache/kalto/linux-arm64")
endif()
set(KALTO_LINUX_PREFIX "${KALTO_LINUX_ARM64_PREFIX}")
set(ENV{KALTO_LINUX_PREFIX} "${KALTO_LINUX_ARM64_PREFIX}")
set(KALTO_ARM64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${KALTO_ARM64_SYSROOT} / ${KALTO_LINUX_ARM64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs run under the emulator. qemu-user refuses its guest the child subreaper flag, so each one starts
# through a native launcher that sets it first (cmake/subreaper-exec.c, built with the host's compiler beside the
# build folders); the ARM programs they start go through the same launcher by binfmt_misc (cmake/qemu-aarch64-binfmt,
# which scripts/test runs). The dynamic loader and libraries are Debian's arm64 packages at their usual places.
execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/qemu-aarch64-binfmt" --launcher-only
                OUTPUT_VARIABLE KALTO_SUBREAPER_EXEC OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the native launcher cmake/subreaper-exec.c did not build")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${KALTO_SUBREAPER_EXEC};qemu-aarch64-static")
# The tests learn from this name that they run emulated (tests/common/emulator.h).
set(KALTO_TEST_EMULATOR "qemu-aarch64-static")
