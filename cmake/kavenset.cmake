# Shared build settings and helpers for every folder of the project.

# Our own code is warning-clean; warnings are errors so that it stays so.
set(KV_WARNINGS -Wall -Wextra -Wno-unused-parameter -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports false -Wrestrict overlaps inside std::basic_string at -O2/-O3
  # (inlined insert/assign); the warning says nothing about our code there.
  list(APPEND KV_WARNINGS -Wno-restrict)
endif()

# Source names in logs and locations are relative to the checkout.
add_compile_options(
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/="
  "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")

if(KV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KV_TSAN)
  if(KV_SANITIZE)
    message(FATAL_ERROR "KV_TSAN and KV_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # ThreadSanitizer does not model standalone fences, which the clock code uses on purpose.
  list(APPEND KV_WARNINGS -Wno-tsan)
endif()

if(KV_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KV_BUILD_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# kv_library(NAME [STATIC|INTERFACE] SOURCES ... DEPS ...)
# One library per folder; DEPS are the libraries it uses (public).
function(kv_library name)
  cmake_parse_arguments(ARG "INTERFACE" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# kv_test(NAME [TSAN] SOURCES ... DEPS ...): a GoogleTest binary whose cases CTest runs one by one.
# TSAN marks a binary of code that threads share, to be run once more under
# ThreadSanitizer (scripts/test): the marked binaries are listed in
# <build>/tsan_tests.txt, one path a line, the target kv_tsan_tests builds
# them, and their cases carry the CTest label "tsan".
function(kv_test name)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "TSAN" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock kv_test_main)
  set(labels)
  if(ARG_TSAN)
    set_property(GLOBAL APPEND PROPERTY KV_TSAN_TESTS ${name})
    set(labels LABELS tsan)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "KV_SHARED_DIR=${CMAKE_SOURCE_DIR}/../shared"
                                  ${labels})
endfunction()

# Writes the list of the TSAN tests and their target, once every folder has
# declared its tests (deferred to the end of the top-level CMakeLists.txt).
function(kv_write_tsan_tests)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  get_property(tests GLOBAL PROPERTY KV_TSAN_TESTS)
  set(paths)
  foreach(test IN LISTS tests)
    list(APPEND paths "$<TARGET_FILE:${test}>")
  endforeach()
  list(JOIN paths "\n" content)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/tsan_tests.txt" CONTENT "${content}\n")
  add_custom_target(kv_tsan_tests)
  if(tests)
    add_dependencies(kv_tsan_tests ${tests})
  endif()
endfunction()
cmake_language(DEFER CALL kv_write_tsan_tests)

# kv_test_child(NAME SOURCES ... DEPS ... [FOR <test>... DEFINE <macro>]): a
# program of ours that tests start as a child process (or run as a probe),
# built with the tests. Each FOR test, declared before, is built after it
# and gets its path as the string macro <macro>; tests of later folders use
# kv_test_uses.
function(kv_test_child name)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DEFINE" "SOURCES;DEPS;FOR" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(ARG_FOR AND NOT ARG_DEFINE)
    message(FATAL_ERROR "kv_test_child(${name}): FOR needs DEFINE")
  endif()
  foreach(test IN LISTS ARG_FOR)
    kv_test_uses(${test} TARGET ${name} DEFINE ${ARG_DEFINE})
  endforeach()
endfunction()

# kv_test_uses(<test> TARGET <target> DEFINE <macro>): the test <test> runs or
# loads <target> (a test child, a tool, a module): it is built after it and
# gets its path as the string macro <macro>.
function(kv_test_uses test)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TARGET;DEFINE" "" ${ARGN})
  if(NOT ARG_TARGET OR NOT ARG_DEFINE)
    message(FATAL_ERROR "kv_test_uses(${test}): needs TARGET and DEFINE")
  endif()
  if(NOT TARGET ${test})
    message(FATAL_ERROR "kv_test_uses: no test ${test} (declare it first)")
  endif()
  add_dependencies(${test} ${ARG_TARGET})
  target_compile_definitions(${test} PRIVATE ${ARG_DEFINE}="$<TARGET_FILE:${ARG_TARGET}>")
endfunction()
