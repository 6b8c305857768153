# Included by tools/CMakeLists.txt: barrowlift-upgrade and barrowlift-sample, their tests
# on real files and scratch folders of the build tree.

# Command-line programs over the library: barrowlift-upgrade loads it and
# calls one entry point on a file (reading the file's header version first);
# barrowlift-sample writes small old-version files to try it on and reads a
# file's header version.
add_executable(barrowlift-upgrade
               barrowlift_upgrade_main.cc)
target_link_libraries(barrowlift-upgrade PRIVATE program upgrade_checks)
bl_library_host(barrowlift-upgrade Barrowlift)
add_executable(barrowlift-sample
               barrowlift_sample_main.cc)
target_link_libraries(barrowlift-sample PRIVATE program file_versions
                      container_upgrade)
# Built beside the library (where README.md's first run finds them, and
# where barrowlift-upgrade looks for the library first).
set_target_properties(barrowlift-upgrade barrowlift-sample PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/container_upgrade)

# Bad usage exits with 2 and touches nothing.
set(barrowlift_usage_cases
  "" "project" "project 140" "project 140 x f.RMWT" "project 140 130 a b"
  "price" "material 0" "material x f.clk" "other f")
set(barrowlift_usage_index 0)
foreach(args IN LISTS barrowlift_usage_cases)
  add_test(NAME barrowlift_upgrade_usage_${barrowlift_usage_index}
           COMMAND sh -c "'$<TARGET_FILE:barrowlift-upgrade>' ${args}; test $? -eq 2")
  math(EXPR barrowlift_usage_index "${barrowlift_usage_index} + 1")
endforeach()
# The tree of a sample project has 2 to 1000000 rows.
set(barrowlift_sample_usage_cases
  "project f.RMWT x" "project f.RMWT 0 1" "project f.RMWT 0 1000001"
  "project f.RMWT 0 2147483647")
set(barrowlift_usage_index 0)
foreach(args IN LISTS barrowlift_sample_usage_cases)
  add_test(NAME barrowlift_sample_usage_${barrowlift_usage_index}
           COMMAND sh -c "'$<TARGET_FILE:barrowlift-sample>' ${args}; test $? -eq 2 && test ! -e f.RMWT && test ! -e f.RMWT.sample~")
  math(EXPR barrowlift_usage_index "${barrowlift_usage_index} + 1")
endforeach()

# A missing file is not created and reads as not upgraded, with the
# library's reason.
foreach(args IN ITEMS "project 140 130" "price" "material 0")
  string(REPLACE " " "_" name "${args}")
  add_test(NAME barrowlift_upgrade_missing_file_${name}
           COMMAND sh -c "'$<TARGET_FILE:barrowlift-upgrade>' ${args} '${CMAKE_CURRENT_BINARY_DIR}/no-such.RMWT' 2>&1; test ! -e '${CMAKE_CURRENT_BINARY_DIR}/no-such.RMWT' && echo absent")
  set_tests_properties(barrowlift_upgrade_missing_file_${name} PROPERTIES
    PASS_REGULAR_EXPRESSION
      "^barrowlift-upgrade: file not found: \"[^\n]*/no-such.RMWT\"\nOk: False\nabsent\n$")
endforeach()

# The two programs end to end: version-0 samples of each kind are upgraded
# in place and their header versions read back. A material library with a
# non-zero flag is left alone.
set(barrowlift_demo ${CMAKE_CURRENT_BINARY_DIR}/barrowlift_demo)
set(barrowlift_sample $<TARGET_FILE:barrowlift-sample>)
add_test(NAME barrowlift_sample_write
         COMMAND sh -c "rm -rf '${barrowlift_demo}' && mkdir -p '${barrowlift_demo}' && cd '${barrowlift_demo}' && '${barrowlift_sample}' project unit.RMWT 0 && '${barrowlift_sample}' project multi.RXM 0 && '${barrowlift_sample}' project old.RWT 130 && '${barrowlift_sample}' price p.jgwj && '${barrowlift_sample}' material m.clk && '${barrowlift_sample}' material kept.clk && '${barrowlift_sample}' version old.RWT")
set_tests_properties(barrowlift_sample_write PROPERTIES
  FIXTURES_SETUP barrowlift_demo
  PASS_REGULAR_EXPRESSION "\n130\n$")

# The size option: a unit project of 1000 tree rows upgrades.
add_test(NAME barrowlift_sample_tree_rows
         COMMAND sh -c "rm -rf '${barrowlift_demo}_rows' && mkdir -p '${barrowlift_demo}_rows' && cd '${barrowlift_demo}_rows' && '${barrowlift_sample}' project big.RMWT 0 1000 >/dev/null && '$<TARGET_FILE:barrowlift-upgrade>' project 140 0 '${barrowlift_demo}_rows/big.RMWT' && '${barrowlift_sample}' version big.RMWT")
set_tests_properties(barrowlift_sample_tree_rows PROPERTIES
  PASS_REGULAR_EXPRESSION "^Ok: True\n140\n$")
set(barrowlift_upgrade_cases
  "project 140 0 '${barrowlift_demo}/unit.RMWT'"
  "project 140 0 '${barrowlift_demo}/multi.RXM'"
  "project 140 130 '${barrowlift_demo}/old.RWT'"
  "price '${barrowlift_demo}/p.jgwj'" "material 0 '${barrowlift_demo}/m.clk'")
set(barrowlift_upgrade_index 0)
foreach(args IN LISTS barrowlift_upgrade_cases)
  add_test(NAME barrowlift_upgrade_sample_${barrowlift_upgrade_index}
           COMMAND sh -c "'$<TARGET_FILE:barrowlift-upgrade>' ${args}")
  set_tests_properties(barrowlift_upgrade_sample_${barrowlift_upgrade_index}
    PROPERTIES
    FIXTURES_REQUIRED barrowlift_demo
    FIXTURES_SETUP barrowlift_demo_upgraded
    PASS_REGULAR_EXPRESSION "^Ok: True\n$")
  math(EXPR barrowlift_upgrade_index "${barrowlift_upgrade_index} + 1")
endforeach()
add_test(NAME barrowlift_upgrade_sample_refused
         COMMAND sh -c "'$<TARGET_FILE:barrowlift-upgrade>' material 1 '${barrowlift_demo}/kept.clk' 2>&1; '$<TARGET_FILE:barrowlift-upgrade>' project 141 0 '${barrowlift_demo}/kept.clk' 2>&1 | head -1")
set_tests_properties(barrowlift_upgrade_sample_refused PROPERTIES
  FIXTURES_REQUIRED barrowlift_demo
  FIXTURES_SETUP barrowlift_demo_upgraded
  PASS_REGULAR_EXPRESSION "^barrowlift-upgrade: FLAG 1: only FLAG 0 upgrades; the file was left alone\nOk: False\nbarrowlift-upgrade: TARGET '141': allowed: 140\n$")
add_test(NAME barrowlift_upgrade_sample_result
         COMMAND sh -c "cd '${barrowlift_demo}' && for f in unit.RMWT multi.RXM old.RWT p.jgwj m.clk kept.clk; do '${barrowlift_sample}' version $f || exit 1; done; LC_ALL=C ls")
set_tests_properties(barrowlift_upgrade_sample_result PROPERTIES
  FIXTURES_REQUIRED barrowlift_demo_upgraded
  PASS_REGULAR_EXPRESSION "^140\n140\n140\n100\n100\n0\nkept.clk\nm.clk\nmulti.RXM\nold.RWT\np.jgwj\nunit.RMWT\n$")
