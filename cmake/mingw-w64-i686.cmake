# Cross-build for 32-bit Windows with MinGW-w64 (posix thread model); tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER   i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  i686-w64-mingw32-windres)

# Libraries cross-built by scripts/deps (libzip) live outside the tree so a second run reuses them.
if(DEFINED ENV{KALTO_WIN32_PREFIX})
  set(KALTO_WIN32_PREFIX "$ENV{KALTO_WIN32_PREFIX}")
else()
  set(KALTO_WIN32_PREFIX "/var/cache/kalto/win32")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${KALTO_WIN32_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every .exe carries its runtime so it runs alone, under Wine or on a volunteer's host.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")
