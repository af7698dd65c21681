// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView library, for the Windows suite
// under wine, where no runtime can be installed. Its environment-creation export records how it
// was called in fake-runtime-calls.txt beside the library (the runtime kind and the user data
// folder, one call per line) and fails with the HRESULT in QUILLMERE_FAKE_WEBVIEW2_HRESULT
// (hexadecimal; E_FAIL when unset): returned at once, or, when QUILLMERE_FAKE_WEBVIEW2_LATE is
// set, handed to the completion handler as a real runtime reports a failure found later.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/webview2/webview2_abi.h"

namespace {

using namespace quillmere::host::webview2;

std::wstring library_folder() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&library_folder), &self);
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

void record_call(int runtime_kind, LPCWSTR user_data_folder) {
  std::wstring file = library_folder() + L"fake-runtime-calls.txt";
  FILE* out = _wfopen(file.c_str(), L"ab");
  if (out == nullptr) return;
  char folder[4 * MAX_PATH] = {};
  WideCharToMultiByte(CP_UTF8, 0, user_data_folder != nullptr ? user_data_folder : L"", -1, folder, sizeof folder,
                      nullptr, nullptr);
  std::fprintf(out, "%d %s\n", runtime_kind, folder);
  std::fclose(out);
}

HRESULT configured_failure() {
  const char* text = std::getenv("QUILLMERE_FAKE_WEBVIEW2_HRESULT");
  return text != nullptr ? static_cast<HRESULT>(std::strtoul(text, nullptr, 16)) : E_FAIL;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_kind, LPCWSTR user_data_folder, IUnknown*, IUnknown* handler) {
  record_call(runtime_kind, user_data_folder);
  HRESULT failure = configured_failure();
  if (std::getenv("QUILLMERE_FAKE_WEBVIEW2_LATE") == nullptr || handler == nullptr) return failure;
  EnvironmentCompletedHandler* completed = nullptr;
  if (FAILED(handler->QueryInterface(kEnvironmentCompletedHandlerIid, reinterpret_cast<void**>(&completed)))) {
    return E_NOINTERFACE;
  }
  completed->Invoke(failure, nullptr);
  completed->Release();
  return S_OK;
}
