# GoogleTest for the tests: the system's own (libgtest-dev) in a native
# build. Those libraries are built for the build machine only, so a cross
# build compiles GoogleTest from Debian's source package (googletest) as
# part of the build; both give GTest::gtest and GTest::gtest_main.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
elseif(NOT TARGET GTest::gtest_main)
  set(GRP2BMP_GOOGLETEST_SOURCE /usr/src/googletest
      CACHE PATH "GoogleTest sources that a cross build compiles")
  if(NOT EXISTS ${GRP2BMP_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${GRP2BMP_GOOGLETEST_SOURCE} "
                        "(Debian's package googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${GRP2BMP_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest
                   EXCLUDE_FROM_ALL SYSTEM)
endif()
