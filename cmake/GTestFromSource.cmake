# GoogleTest for the Windows build, compiled with the cross compiler from the sources that
# Debian's libgtest-dev ships. Gives the same targets as find_package(GTest) on Linux.
set(CV_GTEST_SOURCE_DIR "/usr/src/googletest/googletest" CACHE PATH "GoogleTest sources (libgtest-dev)")
if(NOT EXISTS ${CV_GTEST_SOURCE_DIR}/src/gtest-all.cc)
  message(FATAL_ERROR "GoogleTest sources not found in ${CV_GTEST_SOURCE_DIR}; install libgtest-dev")
endif()

add_library(cv_gtest STATIC ${CV_GTEST_SOURCE_DIR}/src/gtest-all.cc)
target_include_directories(cv_gtest SYSTEM PUBLIC ${CV_GTEST_SOURCE_DIR}/include)
target_include_directories(cv_gtest PRIVATE ${CV_GTEST_SOURCE_DIR})
target_link_libraries(cv_gtest PUBLIC Threads::Threads)
# Third-party code: our warning policy is not its business.
target_compile_options(cv_gtest PRIVATE -w)

add_library(cv_gtest_main STATIC ${CV_GTEST_SOURCE_DIR}/src/gtest_main.cc)
target_link_libraries(cv_gtest_main PUBLIC cv_gtest)
target_compile_options(cv_gtest_main PRIVATE -w)

add_library(GTest::gtest ALIAS cv_gtest)
add_library(GTest::gtest_main ALIAS cv_gtest_main)
