# The Windows end-to-end tests under wine (label e2e-windows), for the Windows
# build: include() this file from it. The test programs take only the guard and
# the launch codec, so they build from those sources alone.
set(ORRIMBA_E2E_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(ORRIMBA_E2E_WINDOWS_ROOT ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)

set(ORRIMBA_GUARD_SOURCES
  ${ORRIMBA_E2E_WINDOWS_ROOT}/src/platform/win32/single_instance.cpp
  ${ORRIMBA_E2E_WINDOWS_ROOT}/src/platform/win32/wide.cpp
  ${ORRIMBA_E2E_WINDOWS_ROOT}/src/instance/launch_message.cpp
  ${ORRIMBA_E2E_WINDOWS_ROOT}/src/instance/hand_off_target.cpp
  ${ORRIMBA_E2E_WINDOWS_ROOT}/src/util/utf8.cpp)

foreach(program guard_host send_copydata)
  add_executable(${program} ${ORRIMBA_E2E_WINDOWS_DIR}/${program}.cpp ${ORRIMBA_GUARD_SOURCES})
  target_include_directories(${program} PRIVATE ${ORRIMBA_E2E_WINDOWS_ROOT}/src)
  target_compile_definitions(${program} PRIVATE
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  # Console programs (wmain): their output is what the test reads.
  target_link_options(${program} PRIVATE -municode -static)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e_windows)
endforeach()

find_package(Python3 COMPONENTS Interpreter)
find_program(ORRIMBA_WINE wine)
find_program(ORRIMBA_XVFB Xvfb)
if(Python3_Interpreter_FOUND AND ORRIMBA_WINE AND ORRIMBA_XVFB)
  file(GLOB ORRIMBA_E2E_WINDOWS_TESTS CONFIGURE_DEPENDS ${ORRIMBA_E2E_WINDOWS_DIR}/test_*.py)
  foreach(test_file ${ORRIMBA_E2E_WINDOWS_TESTS})
    get_filename_component(name ${test_file} NAME_WE)
    # The installers' tests install into a prefix of their own; the update's
    # also need the shop on loopback (a private network, as root).
    set(prefix ${CMAKE_BINARY_DIR}/wine-e2e)
    set(extra "")
    if(name STREQUAL "test_installers" OR name STREQUAL "test_update")
      set(prefix ${CMAKE_BINARY_DIR}/wine-installers)
    endif()
    if(name STREQUAL "test_update")
      set(extra --private-network)
    endif()
    # A Python command, not a target: ctest runs it as is, not through the emulator.
    add_test(NAME e2e_windows.${name}
      COMMAND ${Python3_EXECUTABLE} ${ORRIMBA_E2E_WINDOWS_DIR}/run.py ${test_file}
              --bin-dir ${CMAKE_BINARY_DIR}/e2e_windows --prefix ${prefix} ${extra})
    set_tests_properties(e2e_windows.${name} PROPERTIES
      LABELS e2e-windows TIMEOUT 900 RUN_SERIAL ON)
  endforeach()
else()
  message(STATUS "Windows e2e tests left out: they need python3, wine and Xvfb")
endif()
