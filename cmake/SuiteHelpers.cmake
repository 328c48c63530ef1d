# Helpers shared by every folder of the suite.
include_guard(GLOBAL)

# Includes are written relative to the repository root ("framework/tidewire/Node.h").
set(SUITE_ROOT ${CMAKE_SOURCE_DIR})

# Adds subdirectories that exist (for folders whose parts land one by one).
function(suite_add_existing_subdirectories)
  foreach(sub IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/CMakeLists.txt)
      add_subdirectory(${sub})
    endif()
  endforeach()
endfunction()

# suite_add_test(<name> SOURCES ... [LIBS ...])
# One GoogleTest executable; each test case becomes a CTest test that runs in a fresh
# temporary working folder (see platform/testsupport).
function(suite_add_test name)
  if(NOT KF_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${SUITE_ROOT})
  target_link_libraries(${name} PRIVATE ${T_LIBS} suite_testsupport GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

# suite_add_benchmark(<name> SOURCES ... [LIBS ...])
function(suite_add_benchmark name)
  if(NOT KF_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${SUITE_ROOT})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# suite_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS dir])
# The sources define LLVMFuzzerTestOneInput. With KF_BUILD_FUZZERS (clang) this is a libFuzzer
# program; in the ordinary build it links a replay driver and a CTest test feeds it every file
# of the corpus folder, so the inputs kept there (seeds and past crashes) run on every build.
function(suite_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${SUITE_ROOT})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(KF_BUILD_FUZZERS)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    target_link_libraries(${name} PRIVATE suite_fuzz_replay)
    if(KF_BUILD_TESTS AND F_CORPUS)
      add_test(NAME ${name}.replay COMMAND ${name} ${F_CORPUS})
      set_tests_properties(${name}.replay PROPERTIES LABELS fuzz-replay TIMEOUT 300)
    endif()
  endif()
endfunction()
