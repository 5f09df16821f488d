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

# System DLLs that only a first instance calls, delay-loaded: a later launch
# (every browser callback) then maps no more than kernel32, user32, shell32,
# advapi32 (the hand-off's token checks) and msvcrt. The delay-import libraries
# are made from mingw's import libraries with binutils' dlltool; mingwex's
# __delayLoadHelper2 loads each DLL on its first call, through LoadLibrary, so
# the default DLL directories (System32 only, set first in wWinMain) apply.
set(ORRIMBA_DELAY_LOADED_DLLS bcrypt gdi32 ole32 shcore shlwapi winhttp)
function(orrimba_delay_import_libraries)
  find_program(ORRIMBA_DLLTOOL ${ORRIMBA_MINGW_TRIPLET}-dlltool REQUIRED)
  find_program(ORRIMBA_MINGW_NM ${ORRIMBA_MINGW_TRIPLET}-nm REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/delay-import)
  file(MAKE_DIRECTORY ${dir})
  foreach(dll ${ORRIMBA_DELAY_LOADED_DLLS})
    find_library(ORRIMBA_IMPORT_LIB_${dll} NAMES lib${dll}.a REQUIRED)
    set(lib ${dir}/lib${dll}_delay.a)
    if(NOT EXISTS ${lib} OR ${ORRIMBA_IMPORT_LIB_${dll}} IS_NEWER_THAN ${lib})
      # Every function the import library names: an __imp_ pointer and a call stub. (Data
      # has the pointer alone, and cannot be delay-loaded.)
      execute_process(COMMAND ${ORRIMBA_MINGW_NM} -g --defined-only ${ORRIMBA_IMPORT_LIB_${dll}}
        OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX MATCHALL " I __imp_[^\n]+" imports "${symbols}")
      list(TRANSFORM imports REPLACE " I __imp_" "")
      string(REGEX MATCHALL " T [^\n]+" stubs "${symbols}")
      list(TRANSFORM stubs REPLACE " T " "")
      set(functions "")
      foreach(name IN LISTS imports)
        if(name IN_LIST stubs)
          list(APPEND functions ${name})
        endif()
      endforeach()
      list(REMOVE_DUPLICATES functions)
      list(JOIN functions "\n" exports)
      file(WRITE ${dir}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
      execute_process(COMMAND ${ORRIMBA_DLLTOOL} --input-def ${dir}/${dll}.def
        --dllname ${dll}.dll --output-delaylib ${lib} COMMAND_ERROR_IS_FATAL ANY)
    endif()
    set(ORRIMBA_DELAY_IMPORT_${dll} ${lib} PARENT_SCOPE)
  endforeach()
endfunction()
orrimba_delay_import_libraries()

# The system libraries the Win32 layer calls (the task dialog loads comctl32
# itself, when it shows).
add_library(orrimba_win32_system INTERFACE)
target_link_libraries(orrimba_win32_system INTERFACE
  ${ORRIMBA_DELAY_IMPORT_bcrypt} ${ORRIMBA_DELAY_IMPORT_gdi32} ${ORRIMBA_DELAY_IMPORT_ole32}
  ${ORRIMBA_DELAY_IMPORT_shlwapi} ${ORRIMBA_DELAY_IMPORT_winhttp} shell32 comctl32 uuid)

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
