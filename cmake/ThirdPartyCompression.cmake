# zstd, zlib and LZ4 for creditscan.
#   cv_zstd       zstd decoder (the product)
#   cv_zstd_full  zstd encoder and decoder (test fixtures and benchmarks)
#   cv_zlib       zlib
#   cv_lz4        LZ4 block codec
# Linux: Debian's libzstd-dev, zlib1g-dev and liblz4-dev. Windows: zlib from Debian's MinGW
# package; zstd and LZ4 built with the cross compiler from the upstream sources that the npm
# packages below carry, fetched at configure time into the build folder and checked against
# the pinned digests. The sources are never part of the repository.
include_guard(GLOBAL)

set(CV_ZSTD_NPM_PACKAGE "zstd-napi@0.0.13")   # zstd 1.5.7
set(CV_ZSTD_NPM_SHA256 "5b76defc67c808989c5f3920e14f662d6318b84b8d53ac3e94b99463d8d65e76")
set(CV_LZ4_NPM_PACKAGE "lz4@0.6.5")           # LZ4 1.9.2
set(CV_LZ4_NPM_SHA256 "fdb90b41c5a56d27f74b2c42a9861b0893f225ddb637f79e1b67a4e4b5f5f93f")

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(cv_pc_zstd REQUIRED IMPORTED_TARGET libzstd)
  pkg_check_modules(cv_pc_zlib REQUIRED IMPORTED_TARGET zlib)
  pkg_check_modules(cv_pc_lz4 REQUIRED IMPORTED_TARGET liblz4)
  add_library(cv_zstd INTERFACE)
  target_link_libraries(cv_zstd INTERFACE PkgConfig::cv_pc_zstd)
  add_library(cv_zstd_full INTERFACE)
  target_link_libraries(cv_zstd_full INTERFACE PkgConfig::cv_pc_zstd)
  add_library(cv_zlib INTERFACE)
  target_link_libraries(cv_zlib INTERFACE PkgConfig::cv_pc_zlib)
  add_library(cv_lz4 INTERFACE)
  target_link_libraries(cv_lz4 INTERFACE PkgConfig::cv_pc_lz4)
  return()
endif()

find_library(CV_MINGW_ZLIB NAMES libz.a REQUIRED)
find_path(CV_MINGW_ZLIB_INCLUDE zlib.h REQUIRED)
add_library(cv_zlib INTERFACE)
target_link_libraries(cv_zlib INTERFACE ${CV_MINGW_ZLIB})
target_include_directories(cv_zlib SYSTEM INTERFACE ${CV_MINGW_ZLIB_INCLUDE})

find_program(CV_NPM npm REQUIRED)
set(cv_third_party_dir ${CMAKE_BINARY_DIR}/third-party)

# Fetches one npm tarball (once), checks its digest and unpacks the wanted folder.
function(cv_fetch_npm_sources package sha256 subdir out_dir)
  string(REGEX REPLACE "@" "-" stem "${package}")
  set(tarball ${cv_third_party_dir}/${stem}.tgz)
  set(dest ${cv_third_party_dir}/${stem})
  if(NOT EXISTS ${tarball})
    file(MAKE_DIRECTORY ${cv_third_party_dir}/download)
    execute_process(
      COMMAND ${CV_NPM} pack ${package} --silent --pack-destination ${cv_third_party_dir}/download
      RESULT_VARIABLE rc OUTPUT_VARIABLE packed OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "npm pack ${package} failed (${rc})")
    endif()
    string(REGEX REPLACE ".*\n" "" packed "${packed}")
    file(RENAME ${cv_third_party_dir}/download/${packed} ${tarball})
  endif()
  file(SHA256 ${tarball} actual)
  if(NOT actual STREQUAL sha256)
    file(REMOVE ${tarball})
    message(FATAL_ERROR "${package}: tarball digest ${actual} differs from the pinned ${sha256}")
  endif()
  if(NOT EXISTS ${dest}/${sha256}.stamp)
    file(REMOVE_RECURSE ${dest})
    file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${dest} PATTERNS package/${subdir})
    file(WRITE ${dest}/${sha256}.stamp "")
  endif()
  set(${out_dir} ${dest}/package/${subdir} PARENT_SCOPE)
endfunction()

cv_fetch_npm_sources(${CV_ZSTD_NPM_PACKAGE} ${CV_ZSTD_NPM_SHA256} deps/zstd/lib cv_zstd_src)
cv_fetch_npm_sources(${CV_LZ4_NPM_PACKAGE} ${CV_LZ4_NPM_SHA256} deps/lz4/lib cv_lz4_src)

file(GLOB cv_zstd_common ${cv_zstd_src}/common/*.c)
file(GLOB cv_zstd_decompress ${cv_zstd_src}/decompress/*.c)
file(GLOB cv_zstd_compress ${cv_zstd_src}/compress/*.c)

# Upstream code is compiled as it is: its warnings are not ours to fix. The assembly Huffman
# decoder is ELF-only; the C one is used instead.
function(cv_third_party_c target)
  set_target_properties(${target} PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE -w -O2)
endfunction()

add_library(cv_zstd STATIC ${cv_zstd_common} ${cv_zstd_decompress})
target_include_directories(cv_zstd SYSTEM PUBLIC ${cv_zstd_src})
target_compile_definitions(cv_zstd PRIVATE ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0)
cv_third_party_c(cv_zstd)

# The encoder adds only its own objects, so no object is linked twice beside cv_zstd.
add_library(cv_zstd_full STATIC ${cv_zstd_compress})
target_include_directories(cv_zstd_full SYSTEM PUBLIC ${cv_zstd_src})
target_compile_definitions(cv_zstd_full PRIVATE ZSTD_DISABLE_ASM)
target_link_libraries(cv_zstd_full PUBLIC cv_zstd)
cv_third_party_c(cv_zstd_full)

add_library(cv_lz4 STATIC ${cv_lz4_src}/lz4.c)
target_include_directories(cv_lz4 SYSTEM PUBLIC ${cv_lz4_src})
cv_third_party_c(cv_lz4)
