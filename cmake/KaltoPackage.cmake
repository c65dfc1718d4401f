# What a project ships: the programs with their debug information in files of their own, the licences, the guide
# for projects, symbolize, and an example job that runs as it is, packed as one archive per target by CPack
# ("scripts/package").

if(WIN32)
  set(KALTO_TARGET_NAME "windows-x86")
  set(CPACK_GENERATOR "ZIP")
  set(EXE ".exe")
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" KALTO_TARGET_NAME)
  set(CPACK_GENERATOR "TGZ")
  set(EXE "")
endif()

install(TARGETS kalto_supervisor kalto_slot RUNTIME DESTINATION .)
if(KALTO_RELEASE)
  install(FILES "$<TARGET_FILE:kalto_supervisor>.debug" "$<TARGET_FILE:kalto_slot>.debug" DESTINATION .)
  install(TARGETS worker RUNTIME DESTINATION example)
  install(FILES "$<TARGET_FILE:worker>.debug" DESTINATION example)

  include(KaltoNotices)
  kalto_third_party_notices("${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES" "${KALTO_LIBZIP_LICENSE}")
  install(FILES "${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES" DESTINATION .)
endif()
configure_file("${PROJECT_SOURCE_DIR}/packaging/job.xml" "${PROJECT_BINARY_DIR}/example/job.xml" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/example/job.xml" DESTINATION example)
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION .)
install(PROGRAMS "${PROJECT_SOURCE_DIR}/scripts/symbolize" DESTINATION .)

# The guide: the README's sections from writing job.xml to reading a crash report, which are what a project
# needs; the rest of the README is about building and testing this tree.
file(READ "${PROJECT_SOURCE_DIR}/README.md" readme)
string(FIND "${readme}" "\n## Writing job.xml" guide_start)
string(FIND "${readme}" "\n## Running one test" guide_end)
if(guide_start LESS 0 OR guide_end LESS guide_start)
  message(FATAL_ERROR "README.md: the guide's sections (\"Writing job.xml\" up to \"Running one test\") are not there")
endif()
math(EXPR guide_length "${guide_end} - ${guide_start}")
string(SUBSTRING "${readme}" ${guide_start} ${guide_length} guide)
file(WRITE "${PROJECT_BINARY_DIR}/GUIDE.md"
     "# kalto supervisor ${PROJECT_VERSION}: a guide for projects\n${guide}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/README.md")
install(FILES "${PROJECT_BINARY_DIR}/GUIDE.md" DESTINATION .)

set(VERSION "${PROJECT_VERSION}")
set(TARGET "${KALTO_TARGET_NAME}")
# The commands as they are typed where the programs run.
if(WIN32)
  set(SLOT "kalto_slot.exe")
  set(SLOT_NOTE "(in a Windows command prompt; on a Linux host with Wine: \"wine kalto_slot.exe --check example/\")\n")
else()
  set(SLOT "./kalto_slot")
  set(SLOT_NOTE "")
endif()
configure_file("${PROJECT_SOURCE_DIR}/packaging/PROJECTS.txt" "${PROJECT_BINARY_DIR}/PROJECTS.txt" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/PROJECTS.txt" DESTINATION .)

set(CPACK_PACKAGE_NAME "kalto-supervisor")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "kalto-supervisor-${PROJECT_VERSION}-${KALTO_TARGET_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_SOURCE_DIR}/dist")
include(CPack)
