# Third-party libraries. On Linux they come from Debian's -dev packages; the Windows build
# replaces the ones that have a Windows counterpart (see cmake/mingw-w64-x86_64.cmake).
find_package(Threads REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(CMAKE_CROSSCOMPILING)
  # The host's headers are usable by any target, but /usr/include itself must stay off the
  # cross compiler's path: a copy of just the nlohmann folder goes into the build folder.
  set(CV_NLOHMANN_JSON_INCLUDE "/usr/include" CACHE PATH "Folder holding nlohmann/json.hpp (nlohmann-json3-dev)")
  if(NOT EXISTS ${CV_NLOHMANN_JSON_INCLUDE}/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json.hpp not found in ${CV_NLOHMANN_JSON_INCLUDE}; install nlohmann-json3-dev")
  endif()
  file(COPY ${CV_NLOHMANN_JSON_INCLUDE}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/third-party/include)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third-party/include)
else()
  find_package(nlohmann_json 3.11 REQUIRED)
endif()

if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(CURL REQUIRED)
endif()

if(BUILD_TESTING)
  if(WIN32)
    include(cmake/GTestFromSource.cmake)
    if(CMAKE_CROSSCOMPILING)
      # Windows test programs run under Wine with the build folder's own prefix.
      set(CV_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of the test runs")
      set(CV_TEST_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${CV_WINEPREFIX})
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()
