# Build speed: a cold build on a 2-core machine has to stay well under half an hour as the code grows.
# With this option on, every library and test program compiles its sources in unity batches. ./test and the
# release folders (scripts/common.sh) turn it on.
option(ORVANE_UNITY_BUILD "Compile each library's and test program's sources in unity batches" OFF)
# A target's sources are spread evenly over as few batches as this allows: each batch parses the target's headers
# and compiles the inline code it uses again (persistence's 116 sources: 120 s of CPU in 4 batches, 106 s in 2),
# and a batch of a few leftover sources cost nearly as much as a full one.
set(ORVANE_UNITY_BATCH_SIZE 64 CACHE STRING "Most sources per unity batch")
# The first source of a batch compiles with nothing before it, so each build proves it compiles on its own
# (scripts/check-own-includes skips it). The release folders batch each target's sources in reverse, so that
# their first sources are others than the test build's.
option(ORVANE_UNITY_REVERSED "Batch each target's sources in reverse order" OFF)
if(ORVANE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC collects its garbage from 128 MB of heap on, sized for one source: a sanitized unity batch allocates
  # gigabytes, and collecting took 7 % of its time. From 1 GB on, most batches never collect (the largest
  # peaks at about 2.2 GB instead of 1.6 GB).
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:--param=ggc-min-heapsize=1048576>")
endif()
option(ORVANE_WERROR "Treat compiler warnings as errors" OFF)

# A sanitized build compiles the benchmarks' own sources without the sanitizers and debug info: it only
# checks that they compile (bench/run measures them in a release folder of its own).
set(ORVANE_BENCH_COMPILE_OPTIONS -fno-sanitize=all -g0)
# The test build (./test) parses each benchmark's sources (-fsyntax-only, cmake/parse_only) instead of
# building its program: no test runs them, and the 31 took 97 CPU-s so instead of 172 compiled and linked.
# A name a benchmark uses but no library defines then shows only when bench/run links it. The three
# desktop benchmarks (orvane_desktop_program ... BENCHMARK) are parsed too, without their bundles.
option(ORVANE_BENCHMARKS_PARSE_ONLY "Parse the benchmarks' sources instead of building their programs" OFF)

# orvane_parse_only(<target>): an object library whose sources are parsed, not compiled (cmake/parse_only).
function(orvane_parse_only target)
  set_target_properties(${target} PROPERTIES C_COMPILER_LAUNCHER "${PROJECT_SOURCE_DIR}/cmake/parse_only"
                                             CXX_COMPILER_LAUNCHER "${PROJECT_SOURCE_DIR}/cmake/parse_only")
endfunction()

# orvane_lead_batches_with_heavy_sources(<target> <batch size>): the first source of a unity batch compiles
# with nothing in front of it, so each build shows for free that it compiles on its own, and
# scripts/check-own-includes skips it. Those places go to the sources that cost the check most: a parse's
# cost follows the headers it reaches, so the ones with the most project includes (`#include "..."`).
# Each batch leads with its heaviest source in the test build's order and with its next heaviest in the
# release folders' reverse order (the batch's last source); a batch keeps the sources it held. Product
# targets only, as the check parses no test or benchmark.
function(orvane_lead_batches_with_heavy_sources target size)
  get_target_property(all ${target} SOURCES)
  set(batched)
  set(others)
  foreach(source IN LISTS all)
    set(skip OFF)
    if(source MATCHES "\\.cpp$")
      get_source_file_property(skip "${source}" SKIP_UNITY_BUILD_INCLUSION)
    else()
      set(skip ON)
    endif()
    if(skip)
      list(APPEND others "${source}")
    else()
      list(APPEND batched "${source}")
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  set(paths)
  foreach(source IN LISTS batched)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    # The check parses product sources only: tests, test helpers and benchmarks keep their order.
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${path}")
    if(relative MATCHES "(^|/)(tests|testing)/" OR relative MATCHES "^bench/")
      return()
    endif()
    list(APPEND paths "${path}")
  endforeach()
  set(weights)
  foreach(path IN LISTS paths)
    set(includes)
    if(EXISTS "${path}")
      file(STRINGS "${path}" includes REGEX "^#include \"")
    endif()
    list(LENGTH includes weight)
    list(APPEND weights ${weight})
  endforeach()
  # The places that lead a batch: every size-th from the front (this order), and from the back (reversed).
  math(EXPR last "${count} - 1")
  set(places)
  foreach(place RANGE 0 ${last} ${size})
    list(APPEND places ${place})
  endforeach()
  foreach(place RANGE 0 ${last} ${size})
    math(EXPR place "${last} - ${place}")
    list(APPEND places ${place})
  endforeach()
  set(settled)
  foreach(place IN LISTS places)
    if(place IN_LIST settled)
      continue()
    endif()
    # The heaviest source of this place's batch that no place holds yet moves there.
    math(EXPR first "${place} / ${size} * ${size}")
    math(EXPR end "${first} + ${size} - 1")
    if(end GREATER last)
      set(end ${last})
    endif()
    set(best -1)
    set(best_weight -1)
    foreach(index RANGE ${first} ${end})
      if(NOT index IN_LIST settled)
        list(GET weights ${index} weight)
        if(weight GREATER best_weight)
          set(best ${index})
          set(best_weight ${weight})
        endif()
      endif()
    endforeach()
    if(NOT best EQUAL place)
      foreach(list_name batched weights)
        list(GET ${list_name} ${place} at_place)
        list(GET ${list_name} ${best} at_best)
        list(REMOVE_AT ${list_name} ${place})
        list(INSERT ${list_name} ${place} "${at_best}")
        list(REMOVE_AT ${list_name} ${best})
        list(INSERT ${list_name} ${best} "${at_place}")
      endforeach()
    endif()
    list(APPEND settled ${place})
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${others} ${batched})
endfunction()

# orvane_speed_up(<target> [NO_UNITY]): unity batches for a target.
function(orvane_speed_up target)
  cmake_parse_arguments(ARG "NO_UNITY" "" "" ${ARGN})
  if(NOT ORVANE_UNITY_BUILD OR ARG_NO_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  set(size ${ORVANE_UNITY_BATCH_SIZE})
  if(count GREATER size)
    math(EXPR batches "(${count} + ${size} - 1) / ${size}")
    math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${size})
  orvane_lead_batches_with_heavy_sources(${target} ${size})
  if(ORVANE_UNITY_REVERSED)
    get_target_property(all ${target} SOURCES)
    list(REVERSE all)
    set_target_properties(${target} PROPERTIES SOURCES "${all}")
  endif()
endfunction()

# orvane_test_program(<target>): a test program's own sources are compiled without the address
# sanitizer's instrumentation, as most of their code is the test bodies' own (the undefined-behaviour
# checks stay, the program links the sanitizers' runtime, and every library it tests is instrumented
# in full): the test programs' 33 batches took 461 CPU-s instead of 588. ORVANE_LEAK_CHECK tells a test
# that the leak checker runs.
function(orvane_test_program target)
  if(ORVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=address)
    target_compile_definitions(${target} PRIVATE ORVANE_LEAK_CHECK)
  endif()
endfunction()

# orvane_discover_tests(<target> <label> [COST seconds] [LONG_TESTS name=seconds...]): the tests of a
# GoogleTest program, each its own CTest test, listed when the tests run. COST is each test's CTest COST:
# with no timings of an earlier run (a fresh clone, CI), CTest starts the costliest tests first, so long
# ones do not run alone at the end. LONG_TESTS names single tests (Suite.Name, as --gtest_filter takes
# it) with a cost of their own, for the few that take far longer than their program's others.
function(orvane_discover_tests target label)
  cmake_parse_arguments(ARG "" "COST" "LONG_TESTS" ${ARGN})
  set(common DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  set(others "")
  foreach(entry IN LISTS ARG_LONG_TESTS)
    string(REGEX MATCH "^([^=]+)=([0-9]+)$" matched "${entry}")
    if(NOT matched)
      message(FATAL_ERROR "orvane_discover_tests(${target}): '${entry}' is not name=seconds")
    endif()
    gtest_discover_tests(${target} ${common} TEST_FILTER "${CMAKE_MATCH_1}"
                         PROPERTIES TIMEOUT 300 LABELS ${label} COST ${CMAKE_MATCH_2})
    string(APPEND others ":${CMAKE_MATCH_1}")
  endforeach()
  set(filter)
  if(others)
    string(SUBSTRING "${others}" 1 -1 others)
    set(filter TEST_FILTER "-${others}")
  endif()
  set(cost)
  if(ARG_COST)
    set(cost COST ${ARG_COST})
  endif()
  gtest_discover_tests(${target} ${common} ${filter} PROPERTIES TIMEOUT 300 LABELS ${label} ${cost})
endfunction()

# orvane_library(<area> [NO_UNITY] [TEST_COST seconds] [LONG_TESTS name=seconds...] [DEPS targets...]
#                [PRIVATE_DEPS targets...] [TEST_DEPS targets...])
# Builds libs/<area> as target orvane_<area> (dashes become underscores) from src/*.cpp,
# with include/ as its public face, and tests/*_test.cpp as orvane_<area>_tests (with base's test helpers).
# TEST_COST and LONG_TESTS are the tests' CTest costs (orvane_discover_tests).
# NO_UNITY compiles the library and its tests one source at a time (for sources whose file-local
# names clash when batched together; renaming the clash is usually the better fix).
function(orvane_library area)
  cmake_parse_arguments(ARG "NO_UNITY" "TEST_COST" "DEPS;PRIVATE_DEPS;TEST_DEPS;LONG_TESTS" ${ARGN})
  set(speed)
  if(ARG_NO_UNITY)
    set(speed NO_UNITY)
  endif()
  string(REPLACE "-" "_" name "${area}")
  set(target "orvane_${name}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                         PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    orvane_speed_up(${target} ${speed})
  else()
    add_library(${target} INTERFACE)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/include")
      target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    endif()
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(orvane::${name} ALIAS ${target})

  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(ORVANE_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    target_include_directories(${target}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                                       "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} orvane::base_testing
                                                  GTest::gtest GTest::gmock GTest::gtest_main)
    orvane_speed_up(${target}_tests ${speed})
    orvane_test_program(${target}_tests)
    orvane_discover_tests(${target}_tests ${area} COST ${ARG_TEST_COST} LONG_TESTS ${ARG_LONG_TESTS})
  endif()
endfunction()

# orvane_library_part(<area> <part> [DEPS targets...] [PRIVATE_DEPS targets...]): one part of a library
# built in parts, libs/<area>/<part>/src/*.cpp as the static library orvane_<area>_<part> (alias
# orvane::<area>_<part>) with <part>/include/ as its public face. A part links only the parts below it;
# the library itself (orvane_library with no src/ of its own) links them all, and its tests stay in
# libs/<area>/tests.
function(orvane_library_part area part)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  string(REPLACE "-" "_" name "${area}_${part}")
  set(target "orvane_${name}")
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}/${part}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/src/*.cpp")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${dir}/include" PRIVATE "${dir}/src")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  orvane_speed_up(${target})
  add_library(orvane::${name} ALIAS ${target})
endfunction()

# orvane_benchmark(<name> sources... DEPS targets...): a Google Benchmark program orvane_bench_<name>
# (with base's test helpers); with ORVANE_BENCHMARKS_PARSE_ONLY its sources parsed, nothing linked.
function(orvane_benchmark name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "-" "_" id "${name}")
  if(ORVANE_BENCHMARKS_PARSE_ONLY)
    add_library(orvane_bench_${id} OBJECT ${ARG_UNPARSED_ARGUMENTS})
    orvane_parse_only(orvane_bench_${id})
  else()
    add_executable(orvane_bench_${id} ${ARG_UNPARSED_ARGUMENTS})
  endif()
  target_link_libraries(orvane_bench_${id} PRIVATE ${ARG_DEPS} orvane::base_testing benchmark::benchmark)
  if(ORVANE_SANITIZE)
    target_compile_options(orvane_bench_${id} PRIVATE ${ORVANE_BENCH_COMPILE_OPTIONS})
  endif()
  orvane_speed_up(orvane_bench_${id})
endfunction()
