# The window on Windows: quillmere.exe, the WebView2 host around the engine-neutral one. Included
# from native/CMakeLists.txt, so paths are relative to native/.
enable_language(RC)

embed_text_file(${CMAKE_CURRENT_SOURCE_DIR}/src/host/webview2/bridge_post.js quillmere::host WEBVIEW2_BRIDGE_POST
  ${CMAKE_CURRENT_BINARY_DIR}/webview2_bridge_post.cpp)
file(GLOB webview2_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/host/webview2/*.cpp)
# The vendor's WebView2.h, restored from NuGet by scripts/windows-build; sdk-include/ gives it the
# EventToken.h it names, which mingw-w64 spells in lower case.
set(QUILLMERE_WEBVIEW2_INCLUDE_DIR "" CACHE PATH "The WebView2 SDK's build/native/include folder")
if(NOT EXISTS "${QUILLMERE_WEBVIEW2_INCLUDE_DIR}/WebView2.h")
  message(FATAL_ERROR "QUILLMERE_WEBVIEW2_INCLUDE_DIR has no WebView2.h; build for Windows with scripts/windows-build")
endif()
add_library(quillmere_webview2_sdk INTERFACE)
target_include_directories(quillmere_webview2_sdk SYSTEM INTERFACE ${QUILLMERE_WEBVIEW2_INCLUDE_DIR}
  ${CMAKE_CURRENT_SOURCE_DIR}/src/host/webview2/sdk-include)

add_library(quillmere_webview2 STATIC ${webview2_sources} ${CMAKE_CURRENT_BINARY_DIR}/webview2_bridge_post.cpp)
# ole32 for COM, shlwapi for the stream over served files, user32 for the window, gdi32 for the
# screen's DPI where Windows has no per-window one, advapi32 for the runtime's registry keys.
target_link_libraries(quillmere_webview2 PUBLIC quillmere_host quillmere_webview2_sdk ole32 shlwapi user32 gdi32 advapi32)
# resource_ids.h: the numbers the window loads its icon and cursor by, as the resource script stores them.
target_include_directories(quillmere_webview2 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/resources)

# A graphical program: no console of its own; the icon, version block and manifest come from the
# resource script.
add_executable(quillmere WIN32 src/main/main.cpp resources/quillmere.rc)
target_link_libraries(quillmere PRIVATE quillmere_webview2)
target_link_options(quillmere PRIVATE -mwindows)
set_source_files_properties(resources/quillmere.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/resources/quillmere.ico;${CMAKE_CURRENT_SOURCE_DIR}/resources/quillmere.manifest;${CMAKE_CURRENT_SOURCE_DIR}/resources/resource_ids.h")

