# The Windows launcher: orrimba.exe (a GUI-subsystem program), and the test
# host and tool that stand in for it in the end-to-end tests under wine
# (tests/e2e_windows, which registers those tests). Included by CMakeLists.txt
# in the Windows build, once orrimba_win32 (the Win32 layer over the core) exists.

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH ORRIMBA_ROOT)

# GetDpiForMonitor (per-monitor DPI of every monitor).
target_link_libraries(orrimba_win32 PUBLIC ${ORRIMBA_DELAY_IMPORT_shcore})

# Icon, manifest and version block, compiled with windres.
enable_language(RC)
# The numbers of ORRIMBA_VERSION (a release sets it), not of the project's.
if(NOT ORRIMBA_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
  message(FATAL_ERROR "ORRIMBA_VERSION is not a version: ${ORRIMBA_VERSION}")
endif()
set(ORRIMBA_VERSION_MAJOR ${CMAKE_MATCH_1})
set(ORRIMBA_VERSION_MINOR ${CMAKE_MATCH_2})
set(ORRIMBA_VERSION_PATCH ${CMAKE_MATCH_3})
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/win32/win32_version.h CONTENT [[
#define ORRIMBA_VERSION_MAJOR @ORRIMBA_VERSION_MAJOR@
#define ORRIMBA_VERSION_MINOR @ORRIMBA_VERSION_MINOR@
#define ORRIMBA_VERSION_PATCH @ORRIMBA_VERSION_PATCH@
#define ORRIMBA_VERSION_TEXT "@ORRIMBA_VERSION@"
]] @ONLY)
set(ORRIMBA_WIN32_RC ${ORRIMBA_ROOT}/src/platform/win32/orrimba.rc)
set_source_files_properties(${ORRIMBA_WIN32_RC} PROPERTIES OBJECT_DEPENDS
  "${ORRIMBA_ROOT}/src/platform/win32/app.manifest;${ORRIMBA_ROOT}/icons/icon.ico")

# A program of the launcher's: its resources, linked with the Win32 layer.
function(orrimba_launcher_program target)
  add_executable(${target} ${ARGN} ${ORRIMBA_WIN32_RC})
  orrimba_windows_gui_executable(${target})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated/win32
    ${ORRIMBA_ROOT}/icons ${ORRIMBA_ROOT}/src/platform/win32)
  target_link_libraries(${target} PRIVATE orrimba_win32 orrimba_warnings)
  # Sections at page offsets in the file, as in memory: wine then maps them straight from
  # the file instead of reading the whole image in, which every later launch (each browser
  # callback) would pay for; about 5 % of its time. Windows maps either layout.
  target_link_options(${target} PRIVATE -Wl,--file-alignment=0x1000)
endfunction()

orrimba_launcher_program(orrimba ${ORRIMBA_ROOT}/src/win_main.cpp)

# The test host (the launcher with a logging stand-in view) and the test tool,
# beside the other programs of the end-to-end tests (tests/e2e_windows).
orrimba_launcher_program(orrimba_testhost ${ORRIMBA_ROOT}/tests/e2e_windows/testhost.cpp)
add_executable(orrimba_testtool ${ORRIMBA_ROOT}/tests/e2e_windows/testtool.cpp)
target_link_options(orrimba_testtool PRIVATE -municode)
target_link_libraries(orrimba_testtool PRIVATE orrimba_win32 orrimba_warnings)
set_target_properties(orrimba_testhost orrimba_testtool PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e_windows)

# e2e_windows/testkey/orrimba_testhost.exe: the test host trusting an update
# key made here at configure time (testkey/update.pub), whose secret half
# (testkey/update.key) signs the update tests' packages; no secret key is kept
# in the sources. Its own configuration object takes the place of the core's.
function(orrimba_testkey_testhost)
  find_program(ORRIMBA_MINISIGN minisign REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/e2e_windows/testkey)
  file(MAKE_DIRECTORY ${dir})
  if(NOT EXISTS ${dir}/update.pub OR NOT EXISTS ${dir}/update.key)
    execute_process(COMMAND ${ORRIMBA_MINISIGN} -G -f -W -p update.pub -s update.key
      WORKING_DIRECTORY ${dir} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND base64 -w0 update.pub WORKING_DIRECTORY ${dir}
    OUTPUT_VARIABLE ORRIMBA_UPDATER_PUBKEY COMMAND_ERROR_IS_FATAL ANY)
  configure_file(${ORRIMBA_ROOT}/src/config/build_config.cpp.in ${dir}/build_config.cpp @ONLY)
  orrimba_launcher_program(orrimba_testhost_testkey
    ${ORRIMBA_ROOT}/tests/e2e_windows/testhost.cpp ${dir}/build_config.cpp)
  set_target_properties(orrimba_testhost_testkey PROPERTIES
    OUTPUT_NAME orrimba_testhost RUNTIME_OUTPUT_DIRECTORY ${dir})
endfunction()
orrimba_testkey_testhost()

# The files installed beside orrimba.exe, orrimba.exe first: every installer
# takes its files from this list (cmake/windows_installers.cmake).
set(ORRIMBA_WINDOWS_PAYLOAD $<TARGET_FILE:orrimba>)
include(${CMAKE_CURRENT_LIST_DIR}/windows_installers.cmake)
