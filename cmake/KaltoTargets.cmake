# Helpers shared by every module's CMakeLists.txt.

# Strict warnings for the project's own code (not for GoogleTest or libzip).
function(kalto_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# A module is the .cpp files of its folder (and, for platform/, of the backend folder) as one static library
# named kalto_<name> (or LIBNAME); modules include each other's headers as "module/file.h" from the tree's root.
function(kalto_module name)
  cmake_parse_arguments(M "" "LIBNAME" "DEPS;SOURCES" ${ARGN})
  if(NOT M_LIBNAME)
    set(M_LIBNAME kalto_${name})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  list(APPEND srcs ${M_SOURCES})
  if(srcs)
    add_library(${M_LIBNAME} STATIC ${srcs})
    target_include_directories(${M_LIBNAME} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${M_LIBNAME} PUBLIC ${M_DEPS})
    kalto_warnings(${M_LIBNAME})
  else()
    add_library(${M_LIBNAME} INTERFACE)
    target_include_directories(${M_LIBNAME} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${M_LIBNAME} INTERFACE ${M_DEPS})
  endif()
endfunction()

# A release program keeps no debug information of its own: it goes to PROGRAM.debug beside it, which the program
# names through ".gnu_debuglink", so addr2line and gdb find it when a crash report is symbolized.
function(kalto_split_debug target)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "a release build needs objcopy to keep the debug information apart")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:${target}>" "$<TARGET_FILE:${target}>.debug"
    COMMAND "${CMAKE_OBJCOPY}" --strip-debug --strip-unneeded "$<TARGET_FILE:${target}>"
    COMMAND "${CMAKE_COMMAND}" -E chdir "$<TARGET_FILE_DIR:${target}>"
            "${CMAKE_OBJCOPY}" "--add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug" "$<TARGET_FILE_NAME:${target}>"
    VERBATIM)
endfunction()

# A program of the project (supervisor, tools, test helpers). SHIPPED: a program of the release archives, stripped
# in a release build.
function(kalto_program name)
  cmake_parse_arguments(P "WINDOWLESS;SHIPPED" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  kalto_warnings(${name})
  if(WIN32 AND P_WINDOWLESS)
    # GUI subsystem: the client starts it without a console window.
    target_link_options(${name} PRIVATE -mwindows)
  endif()
  if(KALTO_RELEASE AND P_SHIPPED)
    kalto_split_debug(${name})
  endif()
endfunction()

# Subfolders that hold their own CMakeLists.txt, added in name order, so a new tool or test folder needs no edit here.
function(kalto_add_subfolders)
  file(GLOB entries RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  list(SORT entries)
  foreach(entry ${entries})
    get_filename_component(dir "${entry}" DIRECTORY)
    add_subdirectory("${dir}")
  endforeach()
endfunction()
