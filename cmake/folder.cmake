# One static library per folder, built from every *.cc in the folder and in
# its internal/ subfolder, except tests (*_test.cc) and fuzz targets
# (*_fuzz.cc). Tests of the folder form one GoogleTest program; each fuzz
# target becomes a libFuzzer program (BL_FUZZ; the target "fuzz" builds them
# all) or a test that replays the files in fuzz_corpus/<target name>/.
#
#   bl_folder(<name> DEPS <libraries...> TEST_DEPS <libraries...>)
function(bl_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cc ${dir}/internal/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cc ${dir}/internal/*_test.cc)
  file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/*_fuzz.cc ${dir}/internal/*_fuzz.cc)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(fuzzers)
    list(REMOVE_ITEM sources ${fuzzers})
  endif()

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()

  if(tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} testing ${ARG_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE
        BL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # GoogleTest's header is half of a test file's compile time: parsed
    # once per test program instead of once per file.
    target_precompile_headers(${name}_test PRIVATE <gtest/gtest.h>)
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES TIMEOUT 600)
  endif()

  foreach(fuzzer ${fuzzers})
    get_filename_component(stem ${fuzzer} NAME_WE)
    if(BL_FUZZ)
      add_executable(${stem} ${fuzzer})
      target_compile_options(${stem} PRIVATE -fsanitize=fuzzer)
      target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
      if(BL_SANITIZE)
        # libFuzzer's driver needs the sanitizer runtime linked in: with the
        # shared one, the C++ library would load before it.
        target_link_options(${stem} PRIVATE -static-libsan)
      endif()
      target_link_libraries(${stem} PRIVATE ${name} testing ${ARG_TEST_DEPS})
      add_dependencies(fuzz ${stem})
    else()
      add_executable(${stem}_replay ${fuzzer})
      target_link_libraries(${stem}_replay PRIVATE ${name} testing
                            fuzz_replay_main ${ARG_TEST_DEPS})
      add_test(NAME ${stem}_corpus
               COMMAND ${stem}_replay ${dir}/fuzz_corpus/${stem})
      set_tests_properties(${stem}_corpus PROPERTIES TIMEOUT 600)
    endif()
  endforeach()
endfunction()
