# The Windows launcher: orrimba.exe (a GUI-subsystem program, static runtime),
# the test host and tool that stand in for it in the end-to-end tests, and
# those tests under wine (label e2e-windows). Included by the Windows build
# once the core (orrimba_core) is built for Windows.

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH ORRIMBA_ROOT)

# Every source of the Win32 adapter: the application and windows, the
# single-instance guard, the desktop services.
file(GLOB ORRIMBA_WIN32_SOURCES CONFIGURE_DEPENDS ${ORRIMBA_ROOT}/src/platform/win32/*.cpp)
add_library(orrimba_win32 STATIC ${ORRIMBA_WIN32_SOURCES})
target_compile_definitions(orrimba_win32 PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
  _WIN32_WINNT=0x0A00)
target_link_libraries(orrimba_win32 PUBLIC orrimba_core shcore shlwapi shell32 ole32 uuid
  comctl32 winhttp bcrypt user32 gdi32 PRIVATE orrimba_warnings)

# Icon, manifest and version block, compiled with windres.
enable_language(RC)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/win32/win32_version.h CONTENT [[
#define ORRIMBA_VERSION_MAJOR @PROJECT_VERSION_MAJOR@
#define ORRIMBA_VERSION_MINOR @PROJECT_VERSION_MINOR@
#define ORRIMBA_VERSION_PATCH @PROJECT_VERSION_PATCH@
#define ORRIMBA_VERSION_TEXT "@ORRIMBA_VERSION@"
]] @ONLY)
set(ORRIMBA_WIN32_RC ${ORRIMBA_ROOT}/src/platform/win32/orrimba.rc)
set_source_files_properties(${ORRIMBA_WIN32_RC} PROPERTIES OBJECT_DEPENDS
  "${ORRIMBA_ROOT}/src/platform/win32/app.manifest;${ORRIMBA_ROOT}/icons/icon.ico")

function(orrimba_windows_program target)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES" ${ARGN})
  if(ARG_GUI)
    add_executable(${target} WIN32 ${ARG_SOURCES} ${ORRIMBA_WIN32_RC})
  else()
    add_executable(${target} ${ARG_SOURCES})
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated/win32
    ${ORRIMBA_ROOT}/icons ${ORRIMBA_ROOT}/src/platform/win32)
  # wWinMain / wmain; no DLLs of the compiler's beside the program.
  target_link_options(${target} PRIVATE -municode -static -static-libgcc -static-libstdc++)
  target_link_libraries(${target} PRIVATE orrimba_win32 orrimba_warnings)
endfunction()

orrimba_windows_program(orrimba GUI SOURCES ${ORRIMBA_ROOT}/src/win_main.cpp)

if(BUILD_TESTING)
  orrimba_windows_program(orrimba_testhost GUI SOURCES ${ORRIMBA_ROOT}/tests/e2e_windows/testhost.cpp)
  orrimba_windows_program(orrimba_testtool SOURCES ${ORRIMBA_ROOT}/tests/e2e_windows/testtool.cpp)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # Its own Xvfb, openbox and wine prefix; not through the emulator: it drives wine itself.
  add_test(NAME e2e_windows
    COMMAND ${Python3_EXECUTABLE} ${ORRIMBA_ROOT}/tests/e2e_windows/run.py
            --bin-dir $<TARGET_FILE_DIR:orrimba_testhost>)
  set_tests_properties(e2e_windows PROPERTIES LABELS e2e-windows TIMEOUT 600)
endif()
