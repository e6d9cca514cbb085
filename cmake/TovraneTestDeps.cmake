# GoogleTest for the tests, Google Benchmark for the benchmarks. The library
# builds without either: a missing one turns its part off and says so, unless
# TOVRANE_REQUIRE_TEST_DEPS asks for a failure instead (the test command does).

function(tovrane_left_out option part reason)
  if(TOVRANE_REQUIRE_TEST_DEPS)
    message(FATAL_ERROR "${reason}: cannot build ${part} (TOVRANE_REQUIRE_TEST_DEPS is ON)")
  endif()
  message(STATUS "${reason}: leaving out ${part} (${option} turned off)")
  set(${option} OFF PARENT_SCOPE)
endfunction()

if(TOVRANE_BUILD_TESTS)
  find_package(Threads)
  # An installed GoogleTest for native builds; else its sources (Debian's
  # googletest package, or -DTOVRANE_GTEST_SOURCE_DIR=...), built with this
  # toolchain, which is what cross builds need.
  if(NOT CMAKE_CROSSCOMPILING)
    find_package(GTest QUIET)
  endif()
  if(NOT GTest_FOUND)
    find_path(TOVRANE_GTEST_SOURCE_DIR googletest/include/gtest/gtest.h
      PATHS /usr/src/googletest /usr/local/src/googletest /opt/googletest
      NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
      DOC "GoogleTest source tree, for builds that compile it themselves")
  endif()
  if(NOT Threads_FOUND)
    tovrane_left_out(TOVRANE_BUILD_TESTS "the test suite" "No thread library found")
  elseif(GTest_FOUND)
    message(STATUS "Tests: GoogleTest ${GTest_VERSION} (installed)")
  elseif(EXISTS "${TOVRANE_GTEST_SOURCE_DIR}/googletest/include/gtest/gtest.h")
    message(STATUS "Tests: GoogleTest built from ${TOVRANE_GTEST_SOURCE_DIR}")
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${TOVRANE_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    tovrane_left_out(TOVRANE_BUILD_TESTS "the test suite"
      "GoogleTest not found (Debian: libgtest-dev; or set TOVRANE_GTEST_SOURCE_DIR)")
  endif()
endif()

if(TOVRANE_BUILD_BENCH)
  if(CMAKE_CROSSCOMPILING)
    # Timings under an emulator mean nothing.
    message(STATUS "Benchmarks are not cross-built: TOVRANE_BUILD_BENCH turned off")
    set(TOVRANE_BUILD_BENCH OFF)
  else()
    find_package(benchmark QUIET)
    if(benchmark_FOUND)
      message(STATUS "Benchmarks: Google Benchmark ${benchmark_VERSION}")
    else()
      tovrane_left_out(TOVRANE_BUILD_BENCH "the benchmarks"
        "Google Benchmark not found (Debian: libbenchmark-dev)")
    endif()
  endif()
endif()
