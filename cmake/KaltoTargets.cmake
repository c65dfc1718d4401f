# Helpers shared by every module's CMakeLists.txt.

# Strict warnings for the project's own code (not for GoogleTest or libzip).
function(kalto_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# The include folder of a module's layer: LAYER/NAME in it is a link to the module's folder, so "NAME/file.h"
# resolves there and nothing else of the tree does. Made at configure time, so it exists before any compile.
function(kalto_layer_dir name out)
  set(dir "${CMAKE_BINARY_DIR}/layers/${name}")
  if(NOT EXISTS "${dir}/${name}")
    file(MAKE_DIRECTORY "${dir}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${name}" "${dir}/${name}" SYMBOLIC)
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

# Lets `target` (with `scope` PUBLIC, PRIVATE or INTERFACE) include the headers of module `name` as "name/file.h";
# debug information and __FILE__ name them by their place in the tree, not by the link they were read through.
function(kalto_see_layer target scope name)
  kalto_layer_dir(${name} layer)
  target_include_directories(${target} ${scope} "${layer}")
  # A release names the tree's files from its root, as the top-level maps do for the rest.
  if(KALTO_RELEASE)
    target_compile_options(${target} ${scope} "-ffile-prefix-map=${layer}=.")
  else()
    target_compile_options(${target} ${scope} "-ffile-prefix-map=${layer}=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

# A module is the .cpp files of its folder (and, for platform/, of the backend folder) as one static library
# named kalto_<name> (or LIBNAME); modules include each other's headers as "module/file.h". A module sees only its
# own headers and those of the modules it links (DEPS): its library hands its layer folder on to what links it,
# and no target has the tree's root on its include path, so including a header of a higher layer fails the build.
function(kalto_module name)
  cmake_parse_arguments(M "" "LIBNAME" "DEPS;SOURCES" ${ARGN})
  if(NOT M_LIBNAME)
    set(M_LIBNAME kalto_${name})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  list(APPEND srcs ${M_SOURCES})
  if(srcs)
    set(scope PUBLIC)
    add_library(${M_LIBNAME} STATIC ${srcs})
    kalto_warnings(${M_LIBNAME})
    set_property(GLOBAL APPEND PROPERTY KALTO_MODULE_LIBRARIES ${M_LIBNAME})
  else()
    set(scope INTERFACE)
    add_library(${M_LIBNAME} INTERFACE)
  endif()
  kalto_see_layer(${M_LIBNAME} ${scope} ${name})
  target_link_libraries(${M_LIBNAME} ${scope} ${M_DEPS})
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

# A statically linked program fails its build when its own code, a module of the tree or the archive libraries
# call what a static glibc cannot give (cmake/check-static-needs.sh says what and why).
function(kalto_check_static_needs target)
  get_property(modules GLOBAL PROPERTY KALTO_MODULE_LIBRARIES)
  set(files "$<TARGET_OBJECTS:${target}>")
  foreach(module ${modules})
    list(APPEND files "$<TARGET_FILE:${module}>")
  endforeach()
  foreach(library KALTO_LIBZIP_LIBRARY KALTO_ZLIB_LIBRARY)
    if(${library})
      list(APPEND files "${${library}}")
    endif()
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND sh "${PROJECT_SOURCE_DIR}/cmake/check-static-needs.sh" "$<TARGET_FILE_NAME:${target}>" ${files}
    VERBATIM COMMAND_EXPAND_LISTS)
endfunction()

# The version record (file and product version, product name, description) and the application manifest of a
# shipped Windows program, compiled into it as resources.
function(kalto_windows_resources target description)
  set(KALTO_RC_NAME "${target}")
  set(KALTO_RC_DESCRIPTION "${description}")
  set(KALTO_RC_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest.in" "${KALTO_RC_MANIFEST}" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in" "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc" @ONLY)
  target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  set_property(SOURCE "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc" APPEND PROPERTY OBJECT_DEPENDS "${KALTO_RC_MANIFEST}")
endfunction()

# A program of the project (supervisor, tools, test helpers). SHIPPED: a program of the release archives, stripped
# in a release build; on Windows it carries a version record with DESCRIPTION and a manifest.
function(kalto_program name)
  cmake_parse_arguments(P "WINDOWLESS;SHIPPED" "DESCRIPTION" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  if(WIN32 AND P_SHIPPED)
    kalto_windows_resources(${name} "${P_DESCRIPTION}")
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  kalto_warnings(${name})
  if(WIN32 AND P_WINDOWLESS)
    # GUI subsystem: the client starts it without a console window.
    target_link_options(${name} PRIVATE -mwindows)
  endif()
  if(KALTO_STATIC AND P_SHIPPED)
    kalto_check_static_needs(${name})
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
