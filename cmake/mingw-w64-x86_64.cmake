# Cross-building the Windows form with Debian's mingw-w64 (POSIX threads
# variant, so std::thread and std::mutex work).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORRIMBA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORRIMBA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORRIMBA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORRIMBA_MINGW_TRIPLET}-windres)

# Libraries and headers only from the mingw sysroot (and the prefixes the
# build adds); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ORRIMBA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
