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

# mf2_unity(TARGET): the test framework's and the task library's headers and their templates are
# most of a small test or benchmark file's compile time, so the files are compiled in batches of
# eight. The files of such a program share one anonymous namespace per batch: their file-local names
# must differ from file to file. A batch names its files relative to the tree (found through an
# include folder, which the compile cache rewrites), so a batch compiled in one checkout is a cache
# hit in any other. The batches are made once the folder's CMakeLists is read, so that files marked
# SKIP_UNITY_BUILD_INCLUSION (or given flags of their own) after this call still compile alone.
function(mf2_unity target)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _mf2_unity_batches [[${target}]])")
endfunction()

function(_mf2_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  set(batched)
  set(alone)
  foreach(src IN LISTS sources)
    # As CMake's own batches: a file with flags of its own compiles alone.
    set(skip OFF)
    foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value "${src}" ${property})
      if(value)
        set(skip ON)
      endif()
    endforeach()
    if(src MATCHES "\\.cpp$" AND NOT skip)
      get_filename_component(path "${src}" ABSOLUTE)
      file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${path}")
      if(NOT rel MATCHES "^\\.\\.")
        list(APPEND batched "${rel}")
        continue()
      endif()
    endif()
    list(APPEND alone "${src}")
  endforeach()
  list(LENGTH batched count)
  set(index 0)
  set(batch 0)
  while(index LESS count)
    set(content "// The ${target} files compiled together (made by cmake/Modules.cmake).\n")
    foreach(n RANGE 7)
      if(index LESS count)
        list(GET batched ${index} rel)
        string(APPEND content "#include \"${rel}\"\n")
        math(EXPR index "${index} + 1")
      endif()
    endforeach()
    set(file "${CMAKE_CURRENT_BINARY_DIR}/batches/${target}/batch_${batch}.cpp")
    file(CONFIGURE OUTPUT "${file}" CONTENT "${content}")
    list(APPEND alone "${file}")
    math(EXPR batch "${batch} + 1")
  endwhile()
  # The batched files leave the target's own list (a source file's properties are shared by every
  # target of the folder, and other programs compile some of the same files alone).
  set_property(TARGET ${target} PROPERTY SOURCES ${alone})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()

# mf2_test(NAME DIRS dir... PATTERN glob LABELS label... DEPS target... [SERIAL gtest-filter] [UNITY])
# One GoogleTest program from the matching files; every case becomes a CTest test with the labels.
# Cases matching SERIAL measure wall-clock limits and run alone, never beside the software GL
# driver's threads.
function(mf2_test name)
  cmake_parse_arguments(ARG "UNITY" "PATTERN;TIMEOUT;SERIAL" "DIRS;LABELS;DEPS" ${ARGN})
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
  # The sanitized builds check every access: the same work takes several times as long, so the
  # time-outs that end a hung test are as many times longer there. The address-sanitized build is
  # unoptimised; the thread-sanitized one updates a shadow state on every access, over ten times
  # the time in the match sweeps, which read and write memory all the time.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
  elseif(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*thread")
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 10")
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} mf2_test_support GTest::gtest_main GTest::gmock mf2_warnings)
  if(ARG_UNITY)
    mf2_unity(${name})
  endif()
  # Every test program sets its own environment defaults (tests/support/test_env.cpp).
  target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/test_env.cpp")
  if("gl" IN_LIST ARG_LABELS)
    target_compile_definitions(${name} PRIVATE MF2_TEST_GL=1)
  endif()
  # Tests named Measure* take figures rather than check behaviour: label "measure", which the
  # test script leaves out (run them with `ctest -L measure`). Tests named Tour* walk every screen
  # and write its picture: label "tour", also left out (`ctest -L tour`, or scripts/screens).
  # Tests named Slow* take minutes: label "slow", which the test script leaves out too.
  set(rest "-*.Measure*:*.Tour*:*.Slow*")
  if(ARG_SERIAL)
    set(rest "-*.Measure*:*.Tour*:*.Slow*:${ARG_SERIAL}")
    gtest_discover_tests(${name} TEST_FILTER "${ARG_SERIAL}"
      PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL TRUE DISCOVERY_TIMEOUT 60)
  endif()
  gtest_discover_tests(${name} TEST_FILTER "${rest}"
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} DISCOVERY_TIMEOUT 60)
  # (One label only: the discovery script splits a list of labels into separate properties.)
  gtest_discover_tests(${name} TEST_FILTER "*.Slow*"
    PROPERTIES LABELS slow TIMEOUT ${ARG_TIMEOUT} DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${name} TEST_FILTER "*.Measure*"
    PROPERTIES LABELS measure TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL TRUE DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${name} TEST_FILTER "*.Tour*"
    PROPERTIES LABELS tour TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL TRUE DISCOVERY_TIMEOUT 60)
endfunction()
