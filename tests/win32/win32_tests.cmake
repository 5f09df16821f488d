# The Win32 layer's tests in the Windows build. From the top-level list, once
# the layer's library exists:
#
#   include(tests/win32/win32_tests.cmake)
#   orrimba_win32_tests(<layer library> <core library> <GoogleTest main target>)
#
# Every tests/win32/*_test.cpp is one executable and one CTest test labelled
# "unit", run through CMAKE_CROSSCOMPILING_EMULATOR (wine). The helper programs
# in helpers/ stand in for a browser and an installer (recorder.exe, which
# shell_test finds beside itself) and show the dialogs for the "e2e-windows"
# check, which needs Xvfb, openbox, xdotool and ImageMagick's import.
function(orrimba_win32_tests layer core gtest_main)
  set(dir ${PROJECT_SOURCE_DIR}/tests/win32)
  # TaskDialogIndirect lives in common controls 6, which only a manifest brings.
  set(manifest ${dir}/helpers/common_controls.rc)

  add_executable(win32_recorder ${dir}/helpers/recorder.cpp)
  set_target_properties(win32_recorder PROPERTIES OUTPUT_NAME recorder)
  target_link_options(win32_recorder PRIVATE -municode)
  target_link_libraries(win32_recorder PRIVATE ${layer})

  add_executable(win32_dialog_probe ${dir}/helpers/dialog_probe.cpp ${manifest})
  set_target_properties(win32_dialog_probe PROPERTIES OUTPUT_NAME dialog_probe)
  target_include_directories(win32_dialog_probe PRIVATE ${dir}/helpers)
  target_link_options(win32_dialog_probe PRIVATE -municode)
  target_link_libraries(win32_dialog_probe PRIVATE ${layer} ${core})

  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(source ${tests})
    get_filename_component(name ${source} NAME_WE)
    add_executable(win32_${name} ${source} ${manifest})
    target_include_directories(win32_${name} PRIVATE ${dir}/helpers)
    target_link_libraries(win32_${name} PRIVATE ${layer} ${core} ${gtest_main} ws2_32)
    add_test(NAME win32.${name} COMMAND win32_${name})
    set_tests_properties(win32.${name} PROPERTIES LABELS unit TIMEOUT 300)
  endforeach()
  add_dependencies(win32_shell_test win32_recorder)

  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME e2e-windows.dialog
           COMMAND ${Python3_EXECUTABLE} ${dir}/dialog_e2e.py $<TARGET_FILE:win32_dialog_probe>
                   ${CMAKE_CURRENT_BINARY_DIR}/e2e-windows-dialog)
  set_tests_properties(e2e-windows.dialog PROPERTIES LABELS e2e-windows TIMEOUT 600 RUN_SERIAL ON)
endfunction()
