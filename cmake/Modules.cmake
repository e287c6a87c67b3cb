# Helpers that keep every module's CMake small: a module is the sources of one folder tree.

# Flags for our own code (third-party code is compiled with its own flags and included as SYSTEM).
add_library(mf2_warnings INTERFACE)
target_compile_options(mf2_warnings INTERFACE -Wall -Wextra $<$<BOOL:${MF2_WERROR}>:-Werror>)

# mf2_library(NAME DIRS dir... [EXCLUDE regex...] DEPS target...)
# A static library of every .cpp/.c below the given folders.
function(mf2_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;DEPS;PUBLIC_INCLUDE" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
    list(APPEND sources ${found})
  endforeach()
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT sources)
    # Nothing built yet in these folders: headers only.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    target_include_directories(${name} INTERFACE ${ARG_PUBLIC_INCLUDE})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE mf2_warnings)
  target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
endfunction()

# mf2_test(NAME DIRS dir... PATTERN glob LABELS label... DEPS target... [SERIAL gtest-filter]
#          [SLOW gtest-filter [SLOW_TIMEOUT seconds]] [UNITY])
# One GoogleTest program from the matching files; every case becomes a CTest test with the labels.
# Cases matching SERIAL measure wall-clock limits and run alone, never beside the software GL
# driver's threads. Cases matching SLOW also get the label "slow" and their own time limit.
function(mf2_test name)
  cmake_parse_arguments(ARG "UNITY" "PATTERN;TIMEOUT;SERIAL;SLOW;SLOW_TIMEOUT" "DIRS;LABELS;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/${ARG_PATTERN}")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} mf2_test_support GTest::gtest_main GTest::gmock mf2_warnings)
  # UNITY: the test framework's headers are most of a small test file's compile time, so the files
  # are compiled in batches of eight (for programs whose files share no names in their anonymous
  # namespaces).
  if(ARG_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  # Every test program sets its own environment defaults (tests/support/test_env.cpp).
  target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/test_env.cpp")
  target_compile_definitions(${name} PRIVATE
    MF2_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MF2_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}"
    MF2_TEST_CONTENT_DIR="${MF2_CONTENT_DIR}")
  if("gl" IN_LIST ARG_LABELS)
    target_compile_definitions(${name} PRIVATE MF2_TEST_GL=1)
  endif()
  # Tests named Measure* take figures rather than check behaviour: label "measure", which the
  # test script leaves out (run them with `ctest -L measure`). Tests named Tour* walk every screen
  # and write its picture: label "tour", also left out (`ctest -L tour`, or scripts/screens).
  set(rest "-*.Measure*:*.Tour*")
  if(ARG_SERIAL)
    set(rest "${rest}:${ARG_SERIAL}")
    gtest_discover_tests(${name} TEST_FILTER "${ARG_SERIAL}"
      PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL TRUE DISCOVERY_TIMEOUT 60)
  endif()
  if(ARG_SLOW)
    set(rest "${rest}:${ARG_SLOW}")
    if(NOT ARG_SLOW_TIMEOUT)
      set(ARG_SLOW_TIMEOUT ${ARG_TIMEOUT})
    endif()
    gtest_discover_tests(${name} TEST_FILTER "${ARG_SLOW}" TEST_LIST ${name}_SLOW_TESTS
      PROPERTIES LABELS slow TIMEOUT ${ARG_SLOW_TIMEOUT} DISCOVERY_TIMEOUT 60)
    # A label list does not pass through the discovery's properties whole: a script that ctest
    # reads after the discovered tests gives those cases the program's labels besides "slow".
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_slow_labels.cmake")
    file(WRITE "${labels_file}" "foreach(t IN LISTS ${name}_SLOW_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${ARG_LABELS};slow\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
  gtest_discover_tests(${name} TEST_FILTER "${rest}"
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${name} TEST_FILTER "*.Measure*"
    PROPERTIES LABELS measure TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL TRUE DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${name} TEST_FILTER "*.Tour*"
    PROPERTIES LABELS tour TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL TRUE DISCOVERY_TIMEOUT 60)
endfunction()
