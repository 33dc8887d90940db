# Third-party libraries. On Linux they come from Debian's -dev packages; the Windows build
# replaces the ones that have a Windows counterpart (see cmake/mingw-w64-x86_64.cmake).
find_package(Threads REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(nlohmann_json 3.11 REQUIRED)

if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(CURL REQUIRED)
endif()

if(BUILD_TESTING)
  if(WIN32)
    include(cmake/GTestFromSource.cmake OPTIONAL RESULT_VARIABLE cv_gtest_from_source)
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()
