# Included by tools/CMakeLists.txt: the Hearthgate program and its tests.

# Hearthgate: the framework units as a program (the service-control unit is
# not used, so the linker leaves it out).
add_executable(Hearthgate hearthgate_main.cc)
target_link_libraries(Hearthgate PRIVATE program framework)
set_target_properties(Hearthgate PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/framework)

# Smoke tests of the program.
add_test(NAME hearthgate_missing_address COMMAND Hearthgate call "" S)
set_tests_properties(hearthgate_missing_address PROPERTIES
  PASS_REGULAR_EXPRESSION "Success: False\nMessage: WebService ")
add_test(NAME hearthgate_permissions COMMAND Hearthgate permissions)
set_tests_properties(hearthgate_permissions PROPERTIES
  PASS_REGULAR_EXPRESSION "DBB003\tDBB003\t")

