# THIRD-PARTY-NOTICES of a release archive: the licence of everything linked into its programs, taken from the
# files that came with each library on the build machine (Debian's copyright files, libzip's own LICENSE), so the
# texts are those of the very versions linked.

# Appends FILE's text to the variable `notices`, under a heading; a release without it is not built.
function(kalto_notice_file title path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "THIRD-PARTY-NOTICES: ${path} is missing (scripts/deps installs it)")
  endif()
  file(READ "${path}" text)
  string(CONCAT notices "${notices}" "\n\n---------------------------------------------------------------------------\n"
         "${title}\n(from ${path})\n---------------------------------------------------------------------------\n\n${text}")
  set(notices "${notices}" PARENT_SCOPE)
endfunction()

# The GNU C Library's copyright file, under a heading that names the release linked. Debian's file opens with the
# release it was first written for, which is not the one linked, so that opening line names the linked one.
function(kalto_notice_glibc path)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -dM -E -x c++ -include features.h /dev/null
                  OUTPUT_VARIABLE macros RESULT_VARIABLE rc)
  string(REGEX MATCH "#define __GLIBC__ ([0-9]+)" _ "${macros}")
  set(major "${CMAKE_MATCH_1}")
  string(REGEX MATCH "#define __GLIBC_MINOR__ ([0-9]+)" _ "${macros}")
  set(minor "${CMAKE_MATCH_1}")
  if(NOT rc EQUAL 0 OR major STREQUAL "" OR minor STREQUAL "")
    message(FATAL_ERROR "THIRD-PARTY-NOTICES: the compiler names no GNU C Library release")
  endif()
  set(release "${major}.${minor}")
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(arch arm64)
  else()
    set(arch amd64)
  endif()
  execute_process(COMMAND dpkg-query -W "-f=\${Version}" "libc6-dev:${arch}" OUTPUT_VARIABLE package
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND NOT package STREQUAL "")
    set(release "${release} (Debian package ${package})")
  endif()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "THIRD-PARTY-NOTICES: ${path} is missing (scripts/deps installs it)")
  endif()
  file(READ "${path}" text)
  string(REGEX REPLACE "^This is the Debian prepackaged version of the GNU C Library version [0-9.]+\\."
         "This is the Debian prepackaged version of the GNU C Library version ${release}, as linked into these\nprograms." text "${text}")
  string(CONCAT notices "${notices}" "\n\n---------------------------------------------------------------------------\n"
         "GNU C Library ${release} (LGPL-2.1-or-later)\n(from ${path})\n"
         "---------------------------------------------------------------------------\n\n${text}")
  set(notices "${notices}" PARENT_SCOPE)
endfunction()

# The GCC Runtime Library Exception as the compiler's copyright file states it, from its heading up to the next
# library's paragraph.
function(kalto_notice_runtime_exception path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "THIRD-PARTY-NOTICES: ${path} is missing (scripts/deps installs it)")
  endif()
  file(READ "${path}" text)
  string(FIND "${text}" "GCC RUNTIME LIBRARY EXCEPTION" start)
  string(FIND "${text}" "2. No Weakening of GCC Copyleft." stop)
  if(start LESS 0 OR stop LESS start)
    message(FATAL_ERROR "THIRD-PARTY-NOTICES: ${path} holds no GCC Runtime Library Exception")
  endif()
  string(SUBSTRING "${text}" ${stop} -1 rest)
  string(FIND "${rest}" "\n\n\n" rest_end)
  if(rest_end LESS 0)
    string(LENGTH "${rest}" rest_end)
  endif()
  math(EXPR length "${stop} - ${start} + ${rest_end}")
  string(SUBSTRING "${text}" ${start} ${length} exception)
  string(CONCAT notices "${notices}" "\n\n---------------------------------------------------------------------------\n"
         "GCC Runtime Library Exception\n(from ${path})\n"
         "---------------------------------------------------------------------------\n\n${exception}\n")
  set(notices "${notices}" PARENT_SCOPE)
endfunction()

# Writes OUT for this target: an overview of what is linked, then each licence text.
function(kalto_third_party_notices out libzip_license)
  if(WIN32)
    set(linked "libzip, zlib, the GCC runtime (libstdc++, libgcc), the MinGW-w64 runtime and winpthreads")
  else()
    set(linked "libzip, zlib, the GNU C Library and the GCC runtime (libstdc++, libgcc)")
  endif()
  string(CONCAT notices "Third-party software in the programs of this archive\n"
              "====================================================\n\n"
              "The kalto supervisor itself is under the MIT licence (LICENSE). Its programs (kalto_supervisor,\n"
              "kalto_slot and example/worker) are linked statically with\n${linked};\ntheir licences follow.\n\n"
              "- libzip: BSD-3-Clause. Built without its encryption and bzip2 parts; compression through zlib.\n"
              "- zlib: the zlib licence.\n"
              "- GCC runtime libraries (libstdc++, libgcc): GPL-3.0 with the GCC Runtime Library Exception, which\n"
              "  lets programs compiled with GCC carry these libraries under terms of their own choice.\n")
  if(WIN32)
    string(APPEND notices
                "- MinGW-w64 runtime: the Zope Public License 2.1 and the permissive licences listed in its\n"
                "  copyright file below; winpthreads (the POSIX threads library): the MIT (expat) licence and\n"
                "  BSD-3-Clause, also listed there.\n")
  else()
    string(APPEND notices
                "- GNU C Library: LGPL-2.1-or-later (with the exceptions its copyright file names). The programs\n"
                "  are linked statically with it. Section 6 of that licence lets you relink them with a modified\n"
                "  version of the library: the complete source of the kalto supervisor, from which these programs\n"
                "  are built, is available under the MIT licence from whoever gave you this archive; build it as\n"
                "  its README says (\"scripts/package\", or the preset \"native-release\"), with your library in\n"
                "  place of the system's (for example through CMAKE_EXE_LINKER_FLAGS), and the programs are\n"
                "  linked anew against it. The library's own source is Debian's glibc source package.\n")
  endif()
  kalto_notice_file("libzip (BSD-3-Clause)" "${libzip_license}")
  if(WIN32)
    kalto_notice_file("zlib (zlib licence)" "/usr/share/doc/libz-mingw-w64/copyright")
    kalto_notice_runtime_exception("/usr/share/doc/gcc-mingw-w64-base/copyright")
    kalto_notice_file("GNU General Public License, version 3 (the licence the exception above adds to)"
                      "/usr/share/common-licenses/GPL-3")
    kalto_notice_file("MinGW-w64 runtime and winpthreads" "/usr/share/doc/mingw-w64-common/copyright")
  else()
    kalto_notice_file("zlib (zlib licence)" "/usr/share/doc/zlib1g/copyright")
    kalto_notice_glibc("/usr/share/doc/libc6/copyright")
    kalto_notice_file("GNU Lesser General Public License, version 2.1" "/usr/share/common-licenses/LGPL-2.1")
    string(REGEX MATCH "^[0-9]+" gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
    kalto_notice_runtime_exception("/usr/share/doc/gcc-${gcc_major}-base/copyright")
    kalto_notice_file("GNU General Public License, version 3 (the licence the exception above adds to)"
                      "/usr/share/common-licenses/GPL-3")
  endif()
  file(WRITE "${out}" "${notices}")
endfunction()
