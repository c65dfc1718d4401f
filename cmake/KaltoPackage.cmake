# What a project ships: the supervisor with its debug information in a file of its own, the client simulator, a
# sample job and a short text for projects, packed as one archive per target by CPack ("scripts/package").

if(WIN32)
  set(KALTO_TARGET_NAME "windows-x86")
  set(CPACK_GENERATOR "ZIP")
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" KALTO_TARGET_NAME)
  set(CPACK_GENERATOR "TGZ")
endif()

if(KALTO_RELEASE)
  install(FILES "$<TARGET_FILE:kalto_supervisor>.debug" DESTINATION .)
endif()

install(TARGETS kalto_supervisor kalto_slot RUNTIME DESTINATION .)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/job.xml" DESTINATION example)
set(VERSION "${PROJECT_VERSION}")
set(TARGET "${KALTO_TARGET_NAME}")
configure_file("${PROJECT_SOURCE_DIR}/packaging/PROJECTS.txt" "${PROJECT_BINARY_DIR}/PROJECTS.txt" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/PROJECTS.txt" DESTINATION .)

set(CPACK_PACKAGE_NAME "kalto-supervisor")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "kalto-supervisor-${PROJECT_VERSION}-${KALTO_TARGET_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_SOURCE_DIR}/dist")
include(CPack)
