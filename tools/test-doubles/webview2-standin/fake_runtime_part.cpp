// A library the stand-in runtime library needs, as the real one needs libraries of its own: the
// copy beside the stand-in is the one that belongs to it. The Windows suite checks which copy was
// loaded, since a copy of the same name lies beside quillmere.exe too.
#include <windows.h>

#include <string>

extern "C" __declspec(dllexport) const wchar_t* fake_runtime_part_path() {
  static std::wstring path = [] {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&fake_runtime_part_path), &self);
    wchar_t buffer[MAX_PATH] = {};
    GetModuleFileNameW(self, buffer, MAX_PATH);
    return std::wstring(buffer);
  }();
  return path.c_str();
}
