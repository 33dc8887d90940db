# Cross build of the Windows programs on Linux with MinGW-w64 GCC (posix thread model).
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Every program is linked with -static so that it runs with no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(cv_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${cv_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${cv_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${cv_mingw}-windres)
set(CMAKE_AR ${cv_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${cv_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers of the target come from the MinGW sysroot only; programs (Python for
# the Unicode table generator) come from the host. The host's header-only nlohmann-json is
# taken by cmake/Dependencies.cmake without putting /usr/include on the include path.
set(CMAKE_FIND_ROOT_PATH /usr/${cv_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 API level; _WIN32_WINNT also selects the declarations of the newer file APIs.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# No link time in the PE header, so the same sources give the same program bytes (the release
# zip is reproducible).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# GCC 12 at -O2 reports false -Wrestrict overlaps inside libstdc++'s own std::string
# concatenation (GCC bug 105329); the Linux build, at -O0, never sees them.
add_compile_options(-Wno-restrict)
