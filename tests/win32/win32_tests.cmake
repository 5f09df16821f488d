# What the Win32 layer's tests need beside the test program itself, in the
# Windows build. The test program is every tests/win32/*.cpp in one
# executable; after it is defined:
#
#   include(tests/win32/win32_tests.cmake)
#   orrimba_win32_test_helpers(<test program target> <Win32 layer library>)
#
# - recorder.exe, built beside the test program: the shell tests register it
#   as the browser, the installer and a file type's handler;
# - Winsock for the HTTP tests' loopback server;
# - dialog_probe.exe and the "e2e-windows" check of the native dialogs, which
#   needs Xvfb, openbox, xdotool, xprop and setxkbmap (ImageMagick's import for
#   PNG screenshots, else Xvfb's XWD frame is kept).
function(orrimba_win32_test_helpers tests layer)
  set(dir ${PROJECT_SOURCE_DIR}/tests/win32/helpers)

  add_executable(win32_recorder ${dir}/recorder.cpp)
  set_target_properties(win32_recorder PROPERTIES OUTPUT_NAME recorder)
  target_link_options(win32_recorder PRIVATE -municode)
  target_link_libraries(win32_recorder PRIVATE ${layer})
  add_dependencies(${tests} win32_recorder)
  target_link_libraries(${tests} PRIVATE ws2_32)

  # TaskDialogIndirect lives in common controls 6, which only a manifest brings.
  add_executable(win32_dialog_probe ${dir}/dialog_probe.cpp ${dir}/common_controls.rc)
  set_target_properties(win32_dialog_probe PROPERTIES OUTPUT_NAME dialog_probe)
  target_include_directories(win32_dialog_probe PRIVATE ${dir})
  target_link_options(win32_dialog_probe PRIVATE -municode)
  target_link_libraries(win32_dialog_probe PRIVATE ${layer})

  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME e2e-windows.dialog
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/win32/dialog_e2e.py
                   $<TARGET_FILE:win32_dialog_probe> ${CMAKE_CURRENT_BINARY_DIR}/e2e-windows-dialog)
  set_tests_properties(e2e-windows.dialog PROPERTIES LABELS e2e-windows TIMEOUT 600 RUN_SERIAL ON)
endfunction()
