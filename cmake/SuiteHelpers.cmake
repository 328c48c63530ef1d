# Helpers shared by every folder of the suite.
include_guard(GLOBAL)

# Includes are written relative to the repository root ("framework/tidewire/Node.h").
set(SUITE_ROOT ${CMAKE_SOURCE_DIR})

# SUITE_ONLY (a list of folders relative to the repository root, e.g.
# "framework/kernforge/parser;outside/qor_core") restricts the build to those folders, the
# folders above them and everything below them. Empty builds everything.
set(SUITE_ONLY "" CACHE STRING "Build only these folders (relative to the repository root)")

# A folder whose targets link folders outside it names them in its SuiteNeeds.cmake
# (set(SUITE_NEEDS ...), relative to the repository root); SUITE_ONLY takes those in as well,
# and what they need in turn.
set(_suite_only "")
set(_suite_pending ${SUITE_ONLY})
while(_suite_pending)
  list(POP_FRONT _suite_pending _suite_entry)
  string(REGEX REPLACE "/+$" "" _suite_entry "${_suite_entry}")
  if(NOT _suite_entry IN_LIST _suite_only)
    list(APPEND _suite_only ${_suite_entry})
    set(SUITE_NEEDS "")
    include(${SUITE_ROOT}/${_suite_entry}/SuiteNeeds.cmake OPTIONAL)
    list(APPEND _suite_pending ${SUITE_NEEDS})
  endif()
endwhile()

function(_suite_folder_selected rel out)
  # The platform layer and the test support are always built.
  string(FIND "${rel}/" "platform/" in_platform)
  if(NOT _suite_only OR in_platform EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(entry IN LISTS _suite_only)
    string(FIND "${rel}/" "${entry}/" a)
    string(FIND "${entry}/" "${rel}/" b)
    if(a EQUAL 0 OR b EQUAL 0)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Adds the named subdirectories that exist and are selected (folders whose code lands part by
# part, and partial builds with SUITE_ONLY).
function(suite_add_existing_subdirectories)
  foreach(sub IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/CMakeLists.txt)
      file(RELATIVE_PATH rel ${SUITE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
      _suite_folder_selected("${rel}" selected)
      if(selected)
        add_subdirectory(${sub})
      endif()
    endif()
  endforeach()
endfunction()

# suite_library_sources(<target> [SHARED|STATIC] <sources...>)
# A deliverable whose code lies in several folders: the first folder that contributes creates
# the library, every folder adds its sources (relative to itself) and its own link needs with
# target_link_libraries(<target> ...).
function(suite_library_sources target)
  set(kind SHARED)
  set(sources ${ARGN})
  list(GET sources 0 first)
  if(first STREQUAL "SHARED" OR first STREQUAL "STATIC")
    set(kind ${first})
    list(REMOVE_AT sources 0)
  endif()
  if(NOT TARGET ${target})
    add_library(${target} ${kind})
    target_include_directories(${target} PUBLIC ${SUITE_ROOT})
  endif()
  target_sources(${target} PRIVATE ${sources})
endfunction()

# suite_add_test(<name> SOURCES ... [LIBS ...] [RESOURCE_LOCK <name>])
# One GoogleTest executable per deliverable or stand-in layer; folders of the same deliverable
# call it with the same name and their sources join that executable. Each test case becomes a
# CTest test and runs in a fresh temporary working folder (see platform/testsupport).
# RESOURCE_LOCK (on the first call for an executable) keeps its tests from running at the same
# time as each other.
function(suite_add_test name)
  if(NOT KF_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET ${name})
    add_executable(${name})
    target_include_directories(${name} PRIVATE ${SUITE_ROOT})
    target_link_libraries(${name} PRIVATE suite_testsupport GTest::gtest GTest::gmock)
    set(properties TIMEOUT 300)
    if(T_RESOURCE_LOCK)
      # Tests that share something of the machine (a fixed port) never run at the same time.
      list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${properties})
  elseif(T_RESOURCE_LOCK)
    message(FATAL_ERROR "suite_add_test(${name}): RESOURCE_LOCK belongs on the first call")
  endif()
  target_sources(${name} PRIVATE ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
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
# program under AddressSanitizer and UndefinedBehaviorSanitizer, and the CTest test
# <name>.replay runs it once over every file of the corpus folder (-runs=0: no fuzzing). In the
# ordinary build it links a replay driver and the same test feeds it the same files. Either
# way the inputs kept there (seeds and past crashes) run on every build.
function(suite_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${SUITE_ROOT})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(KF_BUILD_FUZZERS)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set_property(GLOBAL APPEND PROPERTY SUITE_FUZZERS ${name})
    if(F_CORPUS)
      # A kept input may be slow under the sanitizers, but not a minute.
      add_test(NAME ${name}.replay COMMAND ${name} -runs=0 -timeout=60 ${F_CORPUS})
      set_tests_properties(${name}.replay PROPERTIES LABELS fuzz-replay TIMEOUT 600)
    endif()
  else()
    target_link_libraries(${name} PRIVATE suite_fuzz_replay)
    if(KF_BUILD_TESTS AND F_CORPUS)
      add_test(NAME ${name}.replay COMMAND ${name} ${F_CORPUS})
      set_tests_properties(${name}.replay PROPERTIES LABELS fuzz-replay TIMEOUT 300)
    endif()
  endif()
endfunction()
