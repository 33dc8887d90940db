# Compile flags of the fuzzing configuration (CV_FUZZ=ON): clang's libFuzzer coverage on every
# library, AddressSanitizer, and UndefinedBehaviorSanitizer that stops at the first finding.
# Included by the top-level CMakeLists.txt before any library is added.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "CV_FUZZ needs clang (Debian's clang-14): configure with -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14")
endif()
if(CV_SANITIZE)
  message(FATAL_ERROR "CV_FUZZ brings its own sanitizers; leave CV_SANITIZE off")
endif()
if(WIN32)
  message(FATAL_ERROR "CV_FUZZ is a native Linux configuration")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
