# Included by tools/CMakeLists.txt: cairnlift-upgrade and cairnlift-sample, their tests
# on real files and scratch folders of the build tree.

# The command-line program over the library: loads it and calls its entry
# point on an archive (reading the archive's version first).
add_executable(cairnlift-upgrade
               cairnlift_upgrade_main.cc)
target_link_libraries(cairnlift-upgrade PRIVATE program upgrade_checks
                      archive_upgrade)
bl_library_host(cairnlift-upgrade Cairnlift)

# A small sample project archive to try the program on.
add_executable(cairnlift-sample
               cairnlift_sample_main.cc)
target_link_libraries(cairnlift-sample PRIVATE program file_versions
                      archive_upgrade)
# Built beside the library (where README.md's first run finds them, and
# where cairnlift-upgrade looks for the library first).
set_target_properties(cairnlift-upgrade cairnlift-sample PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/archive_upgrade)

# Smoke tests of the program: bad usage, and a missing file reported false.
add_test(NAME cairnlift_upgrade_usage COMMAND cairnlift-upgrade)
set_tests_properties(cairnlift_upgrade_usage PROPERTIES WILL_FAIL TRUE)
add_test(NAME cairnlift_upgrade_missing_file
         COMMAND sh -c "'$<TARGET_FILE:cairnlift-upgrade>' 16.00 '${CMAKE_CURRENT_BINARY_DIR}/no-such.VHM' 2>&1")
set_tests_properties(cairnlift_upgrade_missing_file PROPERTIES
  PASS_REGULAR_EXPRESSION
    "^cairnlift-upgrade: \"[^\n]*/no-such.VHM\" does not exist\nOk: False\n$")

# The two programs end to end: a sample of the protected kind is upgraded,
# renamed and its backup written below the given root.
set(cairnlift_demo ${CMAKE_CURRENT_BINARY_DIR}/cairnlift_demo)
add_test(NAME cairnlift_sample_write
         COMMAND sh -c "rm -rf '${cairnlift_demo}' && mkdir -p '${cairnlift_demo}' && '$<TARGET_FILE:cairnlift-sample>' '${cairnlift_demo}/demo.VHM' 10.00")
set_tests_properties(cairnlift_sample_write PROPERTIES
  FIXTURES_SETUP cairnlift_demo)
add_test(NAME cairnlift_upgrade_sample
         COMMAND ${CMAKE_COMMAND} -E env CAIRNLIFT_BACKUP_ROOT=${cairnlift_demo}/host
                 $<TARGET_FILE:cairnlift-upgrade> 10.00 ${cairnlift_demo}/demo.VHM)
set_tests_properties(cairnlift_upgrade_sample PROPERTIES
  FIXTURES_REQUIRED cairnlift_demo
  FIXTURES_SETUP cairnlift_demo_upgraded
  PASS_REGULAR_EXPRESSION
    "^Ok: True\nFile: [^\n]*/cairnlift_demo/demo.VHMX\nBackup: [^\n]*/cairnlift_demo/host/Back/bak/demo.bak\n$")
add_test(NAME cairnlift_upgrade_sample_result
         COMMAND sh -c "test -f '${cairnlift_demo}/demo.VHMX' && test ! -e '${cairnlift_demo}/demo.VHM' && test -f '${cairnlift_demo}/host/Back/bak/demo.bak'")
set_tests_properties(cairnlift_upgrade_sample_result PROPERTIES
  FIXTURES_REQUIRED cairnlift_demo_upgraded)
