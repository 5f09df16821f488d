# The stand-in WebView2 runtime (test only): a WebView2Loader.dll built into
# <build>/webview2_standin/, never beside orrimba.exe and never in a package.
# The tests copy orrimba.exe next to it. Include from the Windows build, after
# cmake/webview2.cmake (it needs the SDK's header).
set(_standin_dir ${CMAKE_CURRENT_LIST_DIR})
set(_standin_stubs ${CMAKE_BINARY_DIR}/generated/webview2_standin/stubs.hpp)
set(_standin_interfaces
  ICoreWebView2_22 ICoreWebView2Controller4 ICoreWebView2Environment15 ICoreWebView2Settings9
  ICoreWebView2Deferral
  ICoreWebView2NavigationStartingEventArgs3 ICoreWebView2NavigationCompletedEventArgs2
  ICoreWebView2SourceChangedEventArgs ICoreWebView2ContentLoadingEventArgs
  ICoreWebView2WebMessageReceivedEventArgs2 ICoreWebView2NewWindowRequestedEventArgs3
  ICoreWebView2ScriptDialogOpeningEventArgs ICoreWebView2PermissionRequestedEventArgs3
  ICoreWebView2ProcessFailedEventArgs2 ICoreWebView2WebResourceRequest
  ICoreWebView2WebResourceResponse ICoreWebView2WebResourceRequestedEventArgs2
  ICoreWebView2DownloadOperation ICoreWebView2DownloadStartingEventArgs
  ICoreWebView2ContextMenuItem ICoreWebView2ContextMenuItemCollection
  ICoreWebView2ContextMenuRequestedEventArgs ICoreWebView2AcceleratorKeyPressedEventArgs2
  ICoreWebView2LaunchingExternalUriSchemeEventArgs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/webview2_standin)
add_custom_command(OUTPUT ${_standin_stubs}
  COMMAND ${Python3_EXECUTABLE} ${_standin_dir}/generate_stubs.py
          ${ORRIMBA_WEBVIEW2_SDK}/build/native/include/WebView2.h ${_standin_stubs}
          ${_standin_interfaces}
  DEPENDS ${_standin_dir}/generate_stubs.py ${ORRIMBA_WEBVIEW2_SDK}/build/native/include/WebView2.h
  COMMENT "Stubs of the WebView2 interfaces for the stand-in runtime"
  VERBATIM)
add_library(webview2_standin SHARED ${_standin_dir}/runtime.cpp ${_standin_dir}/channel.cpp
  ${_standin_stubs})
# The launcher's header-only helpers (util/) only: the stand-in links nothing of the launcher.
target_include_directories(webview2_standin PRIVATE ${_standin_dir}
  ${CMAKE_BINARY_DIR}/generated/webview2_standin ${CMAKE_SOURCE_DIR}/src)
target_include_directories(webview2_standin SYSTEM PRIVATE
  ${ORRIMBA_WEBVIEW2_SDK}/build/native/include ${ORRIMBA_WEBVIEW2_ROOT}/shim)
target_compile_definitions(webview2_standin PRIVATE
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_compile_options(webview2_standin PRIVATE -Wall -Wextra)
target_link_libraries(webview2_standin PRIVATE ole32 shell32 uuid)
# Self-contained, as the SDK's loader is: no mingw runtime DLLs beside it.
target_link_options(webview2_standin PRIVATE -static)
set_target_properties(webview2_standin PROPERTIES
  PREFIX "" OUTPUT_NAME WebView2Loader
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webview2_standin
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webview2_standin)

# e2e_windows/testkey/orrimba.exe: the shipped program (its entry and web view)
# trusting the update tests' key, for the update offer on the stand-in runtime.
if(TARGET orrimba_testhost_testkey)
  orrimba_launcher_program(orrimba_testkey ${ORRIMBA_ROOT}/src/win_main.cpp
    ${CMAKE_BINARY_DIR}/e2e_windows/testkey/build_config.cpp)
  target_link_libraries(orrimba_testkey PRIVATE orrimba_webview2)
  set_target_properties(orrimba_testkey PROPERTIES OUTPUT_NAME orrimba
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e_windows/testkey)
endif()
