# Helpers shared by every folder.

# jex_add_subfolders(): add_subdirectory for each direct subfolder that has a
# CMakeLists.txt, in name order. tests/, bench/ and fuzz/ use it so that each
# area owns its own list of targets.
function(jex_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# jex_add_test(NAME SOURCES ... LIBS ...): one GoogleTest program, its cases
# registered with CTest one by one.
function(jex_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "JEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# jex_add_bench(NAME SOURCES ... LIBS ...): one Google Benchmark program.
function(jex_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# jex_add_fuzz(NAME SOURCES ... LIBS ...): one libFuzzer target, with a short
# smoke run under CTest. The seeds in fuzz/corpus/NAME, when present, are
# replayed and mutated; what the run finds goes into a scratch corpus in the
# build folder, never into the repository's seeds.
function(jex_add_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/corpus-${name})
  file(MAKE_DIRECTORY ${scratch})
  set(seeds ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  if(NOT EXISTS ${seeds})
    set(seeds "")
  endif()
  add_test(NAME fuzz.${name}
           COMMAND ${name} -runs=20000 -max_total_time=20 -timeout=10 ${scratch} ${seeds})
endfunction()
