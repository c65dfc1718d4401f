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

# A program of the project (supervisor, tools, test helpers).
function(kalto_program name)
  cmake_parse_arguments(P "WINDOWLESS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  kalto_warnings(${name})
  if(WIN32 AND P_WINDOWLESS)
    # GUI subsystem: the client starts it without a console window.
    target_link_options(${name} PRIVATE -mwindows)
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
