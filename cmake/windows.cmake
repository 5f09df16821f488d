# The Windows form's build settings (included by CMakeLists.txt when cross-
# building with cmake/mingw-w64-x86_64.cmake): compiler flags, the system
# libraries, wine as the emulator that runs the tests, the third-party
# libraries.

# Windows 10 and later; Win32's wide-character API throughout.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# Programs that need no mingw DLL beside them: libgcc, libstdc++ and
# winpthread linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
# -O2, not CMake's -O3: smaller, and GCC 12 at -O3 warns falsely (-Wrestrict)
# inside libstdc++'s string code.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
# Release: unused functions and data left out, symbols stripped.
add_compile_options($<$<CONFIG:Release,MinSizeRel>:-ffunction-sections> $<$<CONFIG:Release,MinSizeRel>:-fdata-sections>)
add_link_options($<$<CONFIG:Release,MinSizeRel>:-Wl,--gc-sections> $<$<CONFIG:Release,MinSizeRel>:-s>)

# The system libraries the Win32 layer calls.
add_library(orrimba_win32_system INTERFACE)
target_link_libraries(orrimba_win32_system INTERFACE
  bcrypt ole32 shell32 shlwapi comctl32 winhttp uuid)

# A GUI-subsystem program (no console window) whose entry is wWinMain.
function(orrimba_windows_gui_executable target)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  target_link_options(${target} PRIVATE -municode)
endfunction()

# ---- wine runs the tests: a prefix of this build folder's own --------------
find_program(ORRIMBA_WINE wine REQUIRED)
find_program(ORRIMBA_FLOCK flock REQUIRED)
set(ORRIMBA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(ORRIMBA_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run.sh)
file(WRITE ${ORRIMBA_WINE_RUN} "#!/bin/sh
# Runs a program of this build under wine, in this build folder's own prefix,
# made on first use (wineboot) and then kept. No Mono or Gecko install prompts.
set -e
export WINEPREFIX='${ORRIMBA_WINEPREFIX}'
export WINEARCH=win64
export WINEDEBUG=\${WINEDEBUG:--all}
export WINEDLLOVERRIDES=\"mscoree,mshtml=\${WINEDLLOVERRIDES:+;\$WINEDLLOVERRIDES}\"
if [ ! -f \"\$WINEPREFIX/.ready\" ]; then
  '${ORRIMBA_FLOCK}' \"\$WINEPREFIX.lock\" sh -c '
    [ -f \"\$WINEPREFIX/.ready\" ] && exit 0
    rm -rf \"\$WINEPREFIX\"
    \"\$0\" wineboot --init >/dev/null 2>&1
    wineserver -w
    touch \"\$WINEPREFIX/.ready\"' '${ORRIMBA_WINE}'
fi
exec '${ORRIMBA_WINE}' \"\$@\"
")
file(CHMOD ${ORRIMBA_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORRIMBA_WINE_RUN})

include(${CMAKE_CURRENT_LIST_DIR}/windows_deps.cmake)
