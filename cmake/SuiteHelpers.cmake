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
  if(target IN_LIST SUITE_SANITIZED_LIBRARIES)
    _suite_sanitized_follow(${target})
    target_sources(${target}_sanitized PRIVATE ${sources})
  endif()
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

# suite_add_sanitized_test(<name> SOURCES ... [LIBS ...])
# A GoogleTest program <name>_sanitized of its own sources, instrumented with AddressSanitizer and
# UndefinedBehaviorSanitizer over the ordinary libraries, for tests of object lifetimes across
# threads: the instrumented test code is what finds an access to memory a library freed. Its
# tests carry the label "sanitized"; any sanitizer report fails the test. Not in the fuzz
# configuration, where everything is instrumented already; left out with the sanitized replay
# (-DKF_SANITIZED_REPLAY=OFF).
function(suite_add_sanitized_test name)
  if(NOT KF_BUILD_TESTS OR KF_BUILD_FUZZERS OR NOT KF_SANITIZED_REPLAY)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  set(target ${name}_sanitized)
  add_executable(${target} ${T_SOURCES})
  target_include_directories(${target} PRIVATE ${SUITE_ROOT})
  target_compile_options(${target} PRIVATE ${SUITE_SANITIZE_COMPILE_FLAGS})
  target_link_options(${target} PRIVATE ${SUITE_SANITIZE_FLAGS})
  target_link_libraries(${target} PRIVATE ${T_LIBS} suite_testsupport GTest::gtest GTest::gmock)
  # The GL driver and the libraries are not instrumented; what they keep is not this test's.
  gtest_discover_tests(${target}
    TEST_SUFFIX .sanitized
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS sanitized
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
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
      if(F_LIBS IN_LIST SUITE_SANITIZED_LIBRARIES)
        _suite_add_sanitized_replay(${name} ${F_LIBS} ${F_CORPUS} ${F_SOURCES})
      endif()
    endif()
  endif()
endfunction()

# The sanitized replay: the kept inputs of the fuzz targets over the code they test, built by
# the ordinary compiler with AddressSanitizer and UndefinedBehaviorSanitizer, so every check run
# replays them under both (the fuzz configuration needs a second, clang-built tree; this needs
# only a second compile of the libraries named). Each library named in SUITE_SANITIZED_LIBRARIES
# (set before the folders are added) gets an instrumented static copy, <library>_sanitized:
# suite_library_sources gives it the same sources, and every folder that adds to the library
# hands the copy, at the folder's end, the link needs it added, looked up in that folder, where
# its packages' targets are seen. What the library links stays uninstrumented. A fuzz target whose LIBS are exactly one of
# those libraries gets <target>_sanitized and the CTest test <target>.sanitized-replay. Any
# sanitizer report ends the program with an error.
set(SUITE_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
# Compiled for the replay alone: light optimisation and line tables keep the second compile cheap
# and the reports readable.
set(SUITE_SANITIZE_COMPILE_FLAGS ${SUITE_SANITIZE_FLAGS} -O1 -g1)

function(_suite_sanitized_follow lib)
  if(NOT TARGET ${lib}_sanitized)
    add_library(${lib}_sanitized STATIC)
    target_compile_options(${lib}_sanitized PRIVATE ${SUITE_SANITIZE_COMPILE_FLAGS})
  endif()
  get_directory_property(following SUITE_SANITIZED_FOLLOWING)
  if(NOT lib IN_LIST following)
    set_property(DIRECTORY APPEND PROPERTY SUITE_SANITIZED_FOLLOWING ${lib})
    # A deferred call reads its arguments when it runs: name the library now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _suite_sanitized_take ${lib})")
  endif()
endfunction()

# The entries of <lib>'s list property that the copy has not taken yet, into <out>.
function(_suite_sanitized_new lib property out)
  get_target_property(values ${lib} ${property})
  if(NOT values)
    set(values "")
  endif()
  get_property(taken GLOBAL PROPERTY SUITE_SANITIZED_${lib}_${property})
  if(NOT taken)
    set(taken 0)
  endif()
  list(LENGTH values count)
  set_property(GLOBAL PROPERTY SUITE_SANITIZED_${lib}_${property} ${count})
  if(count GREATER taken)
    list(SUBLIST values ${taken} -1 values)
  else()
    set(values "")
  endif()
  # Entries added from another folder carry that folder's marks; this folder looks them up.
  list(FILTER values EXCLUDE REGEX "^::@")
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

function(_suite_sanitized_take lib)
  set(copy ${lib}_sanitized)
  _suite_sanitized_new(${lib} LINK_LIBRARIES links)
  if(links)
    target_link_libraries(${copy} PRIVATE ${links})
  endif()
  _suite_sanitized_new(${lib} INTERFACE_LINK_LIBRARIES interface)
  list(FILTER interface EXCLUDE REGEX "^\\$<LINK_ONLY:")
  if(interface)
    target_link_libraries(${copy} INTERFACE ${interface})
  endif()
endfunction()

# What needs no look-up is copied once every folder is in.
function(_suite_sanitized_finish lib)
  set(copy ${lib}_sanitized)
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_FEATURES
                   INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(value ${lib} ${property})
    if(value)
      set_property(TARGET ${copy} APPEND PROPERTY ${property} "${value}")
    endif()
  endforeach()
  get_target_property(options ${lib} COMPILE_OPTIONS)
  if(options)
    target_compile_options(${copy} PRIVATE ${options})
  endif()
  # Generated sources are made by the library's own dependencies.
  get_target_property(deps ${lib} MANUALLY_ADDED_DEPENDENCIES)
  if(deps)
    add_dependencies(${copy} ${deps})
  endif()
endfunction()

# <name>_sanitized: the fuzz target's sources over <lib>'s sanitized copy, replaying <corpus>.
function(_suite_add_sanitized_replay name lib corpus)
  add_executable(${name}_sanitized ${ARGN})
  target_include_directories(${name}_sanitized PRIVATE ${SUITE_ROOT})
  target_compile_options(${name}_sanitized PRIVATE ${SUITE_SANITIZE_COMPILE_FLAGS})
  target_link_options(${name}_sanitized PRIVATE ${SUITE_SANITIZE_FLAGS})
  target_link_libraries(${name}_sanitized PRIVATE ${lib}_sanitized suite_fuzz_replay)
  add_test(NAME ${name}.sanitized-replay COMMAND ${name}_sanitized ${corpus})
  set_tests_properties(${name}.sanitized-replay PROPERTIES
    LABELS "fuzz-replay;sanitized" TIMEOUT 600
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# Called once every folder is in.
function(suite_finish_sanitized_copies)
  foreach(lib IN LISTS SUITE_SANITIZED_LIBRARIES)
    if(TARGET ${lib}_sanitized)
      _suite_sanitized_finish(${lib})
    endif()
  endforeach()
endfunction()
