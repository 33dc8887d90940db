# Build settings. Each has a safe default; a deployment overrides them on the cmake command line.
set(CV_SITE_BASE_URL "https://corvantis.invalid" CACHE STRING "Base URL of the member site")
set(CV_MEMBER_KEY_PREFIX "cvwtmk" CACHE STRING "Scheme prefix of member device keys")
set(CV_RENDER_PROJECTION "on" CACHE STRING "creditscan renderProjection setting (on or off)")
option(CV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(CV_WERROR "Treat warnings as errors" OFF)
option(CV_BUILD_BENCH "Build the benchmarks in bench/" ON)
option(CV_FUZZ "Build the libFuzzer targets in fuzz/ (clang only; its own build folder, see scripts/fuzz)" OFF)
