# The Windows form's third-party libraries: libsodium and libarchive built from
# Debian's source packages (`apt-get source`, the only place they come from),
# zlib from Debian's mingw package, GoogleTest from Debian's sources in
# /usr/src/googletest, nlohmann-json from its Debian headers. Each source
# package is fetched and built once per build folder, at configure time, and a
# stamp file records it; a later configure only checks the stamps.
#
# Defines: orrimba::sodium, orrimba::archive, nlohmann_json::nlohmann_json,
# and (after orrimba_windows_gtest()) GTest::gtest, GTest::gmock, GTest::gtest_main.

# Another build folder's finished deps/ may be named instead (a release build
# takes the test build's, so the libraries are built once, not per version).
set(ORRIMBA_DEPS_DIR ${CMAKE_BINARY_DIR}/deps CACHE PATH "Where the third-party libraries are built")
set(ORRIMBA_DEPS_PREFIX ${ORRIMBA_DEPS_DIR}/prefix)
set(ORRIMBA_DEPS_JOBS 2 CACHE STRING "Parallel jobs for the third-party builds")
file(MAKE_DIRECTORY ${ORRIMBA_DEPS_PREFIX}/include ${ORRIMBA_DEPS_PREFIX}/lib)

find_program(ORRIMBA_APT_GET apt-get REQUIRED)
find_program(ORRIMBA_DPKG_SOURCE dpkg-source REQUIRED)

function(orrimba_deps_run what)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE status
    OUTPUT_FILE ${ORRIMBA_DEPS_DIR}/logs/${what}.log
    ERROR_FILE ${ORRIMBA_DEPS_DIR}/logs/${what}.err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}); see ${ORRIMBA_DEPS_DIR}/logs/${what}.{log,err}")
  endif()
endfunction()

# Fetches Debian's source package `package` (the candidate version of the
# configured deb-src entries) and unpacks it with Debian's patches applied into
# `${ORRIMBA_DEPS_DIR}/src/<package>`; the folder's path goes to `out_var`.
function(orrimba_debian_source package out_var)
  set(source_dir ${ORRIMBA_DEPS_DIR}/src/${package})
  set(${out_var} ${source_dir} PARENT_SCOPE)
  if(EXISTS ${ORRIMBA_DEPS_DIR}/stamps/${package}.unpacked)
    return()
  endif()
  message(STATUS "Fetching Debian's source package ${package}")
  set(download_dir ${ORRIMBA_DEPS_DIR}/download/${package})
  file(REMOVE_RECURSE ${download_dir} ${source_dir})
  file(MAKE_DIRECTORY ${download_dir} ${ORRIMBA_DEPS_DIR}/logs ${ORRIMBA_DEPS_DIR}/stamps
                      ${ORRIMBA_DEPS_DIR}/src)
  execute_process(COMMAND ${ORRIMBA_APT_GET} source --download-only ${package}
    WORKING_DIRECTORY ${download_dir}
    RESULT_VARIABLE status
    OUTPUT_FILE ${ORRIMBA_DEPS_DIR}/logs/${package}-fetch.log
    ERROR_FILE ${ORRIMBA_DEPS_DIR}/logs/${package}-fetch.err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "apt-get source ${package} failed; see ${ORRIMBA_DEPS_DIR}/logs/${package}-fetch.err "
      "(it needs a deb-src entry: ./scripts/install-deps.sh adds one)")
  endif()
  file(GLOB dsc ${download_dir}/${package}_*.dsc)
  list(LENGTH dsc count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ${package} .dsc in ${download_dir}, found: ${dsc}")
  endif()
  orrimba_deps_run(${package}-unpack ${ORRIMBA_DPKG_SOURCE} -x ${dsc} ${source_dir})
  file(TOUCH ${ORRIMBA_DEPS_DIR}/stamps/${package}.unpacked)
endfunction()

# ---- libsodium: autotools (Debian's source has no configure script yet) ------
if(NOT EXISTS ${ORRIMBA_DEPS_DIR}/stamps/libsodium.built)
  orrimba_debian_source(libsodium sodium_src)
  message(STATUS "Building libsodium for Windows (static)")
  # autoreconf, not the package's autogen.sh: that one downloads config.guess.
  if(NOT EXISTS ${sodium_src}/configure)
    orrimba_deps_run(libsodium-autoreconf ${CMAKE_COMMAND} -E chdir ${sodium_src} autoreconf -fi)
  endif()
  set(sodium_build ${ORRIMBA_DEPS_DIR}/build/libsodium)
  file(REMOVE_RECURSE ${sodium_build})
  file(MAKE_DIRECTORY ${sodium_build})
  # No -fstack-protector: it would need libssp in every program that links it.
  orrimba_deps_run(libsodium-configure ${CMAKE_COMMAND} -E chdir ${sodium_build}
    env CC=${CMAKE_C_COMPILER} CFLAGS=-O2
    ${sodium_src}/configure --host=x86_64-w64-mingw32 --prefix=${ORRIMBA_DEPS_PREFIX}
      --disable-shared --enable-static --disable-ssp --disable-dependency-tracking)
  orrimba_deps_run(libsodium-build make -C ${sodium_build} -j${ORRIMBA_DEPS_JOBS} install)
  file(TOUCH ${ORRIMBA_DEPS_DIR}/stamps/libsodium.built)
endif()
add_library(orrimba::sodium STATIC IMPORTED GLOBAL)
set_target_properties(orrimba::sodium PROPERTIES
  IMPORTED_LOCATION ${ORRIMBA_DEPS_PREFIX}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${ORRIMBA_DEPS_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)

# ---- libarchive: ZIP reading with deflate, nothing else ----------------------
# Debian's mingw zlib, the static one (no zlib1.dll beside the program).
set(ORRIMBA_MINGW_ZLIB /usr/x86_64-w64-mingw32/lib/libz.a)
if(NOT EXISTS ${ORRIMBA_MINGW_ZLIB})
  message(FATAL_ERROR "${ORRIMBA_MINGW_ZLIB} is missing: ./scripts/install-deps.sh installs libz-mingw-w64-dev")
endif()
if(NOT EXISTS ${ORRIMBA_DEPS_DIR}/stamps/libarchive.built)
  orrimba_debian_source(libarchive archive_src)
  message(STATUS "Building libarchive for Windows (static, ZIP + deflate only)")
  set(archive_build ${ORRIMBA_DEPS_DIR}/build/libarchive)
  file(REMOVE_RECURSE ${archive_build})
  set(off)
  foreach(feature MBEDTLS NETTLE OPENSSL LIBB2 LZ4 LZO LZMA ZSTD BZip2 LIBXML2 EXPAT PCREPOSIX
                  LibGCC CNG TAR CPIO CAT XATTR ACL ICONV TEST COVERAGE)
    list(APPEND off -DENABLE_${feature}=OFF)
  endforeach()
  orrimba_deps_run(libarchive-configure ${CMAKE_COMMAND} -S ${archive_src} -B ${archive_build}
    -G ${CMAKE_GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
    -DENABLE_ZLIB=ON -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
    -DZLIB_LIBRARY=${ORRIMBA_MINGW_ZLIB}
    # Its one run-time check, answered: Debian's zlib is not built with ZLIB_WINAPI
    # (and CMake 3.25 crashes on that check when cross-building).
    -DZLIB_WINAPI:BOOL=OFF -DZLIB_WINAPI_WITH_LIB:INTERNAL=${ORRIMBA_MINGW_ZLIB}
    ${off})
  # Only the static library (its install step would want the DLL built too).
  orrimba_deps_run(libarchive-build ${CMAKE_COMMAND} --build ${archive_build}
    --target archive_static -j ${ORRIMBA_DEPS_JOBS})
  # (Named libarchive_static.a on Windows, beside the DLL's import library.)
  file(COPY_FILE ${archive_build}/libarchive/libarchive_static.a ${ORRIMBA_DEPS_PREFIX}/lib/libarchive.a
       RESULT copied)
  if(NOT copied EQUAL 0)
    message(FATAL_ERROR "libarchive: ${copied}")
  endif()
  file(COPY ${archive_src}/libarchive/archive.h ${archive_src}/libarchive/archive_entry.h
       DESTINATION ${ORRIMBA_DEPS_PREFIX}/include)
  file(TOUCH ${ORRIMBA_DEPS_DIR}/stamps/libarchive.built)
endif()
add_library(orrimba::archive STATIC IMPORTED GLOBAL)
set_target_properties(orrimba::archive PROPERTIES
  IMPORTED_LOCATION ${ORRIMBA_DEPS_PREFIX}/lib/libarchive.a
  INTERFACE_INCLUDE_DIRECTORIES ${ORRIMBA_DEPS_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
  INTERFACE_LINK_LIBRARIES ${ORRIMBA_MINGW_ZLIB})

# ---- nlohmann-json: header-only; an include folder holding only its headers --
set(ORRIMBA_JSON_INCLUDE ${ORRIMBA_DEPS_DIR}/json-include)
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "/usr/include/nlohmann is missing: ./scripts/install-deps.sh installs nlohmann-json3-dev")
endif()
file(MAKE_DIRECTORY ${ORRIMBA_JSON_INCLUDE})
file(CREATE_LINK /usr/include/nlohmann ${ORRIMBA_JSON_INCLUDE}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ORRIMBA_JSON_INCLUDE})

# ---- GoogleTest, built with the rest of the Windows build -------------------
function(orrimba_windows_gtest)
  set(googletest /usr/src/googletest)
  if(NOT EXISTS ${googletest}/CMakeLists.txt)
    message(FATAL_ERROR "${googletest} is missing: ./scripts/install-deps.sh installs libgtest-dev")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${googletest} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endfunction()
