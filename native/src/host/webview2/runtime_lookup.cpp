#include "host/webview2/runtime_lookup.h"

namespace quillmere::host::webview2 {
namespace {

// The release channels' client-state keys, stable first, as jchv/OpenWebView2Loader
// Source/WebView2Loader.cpp lists them (the stable one also in webview/webview's loader.hh).
constexpr const wchar_t* kChannelKeys[] = {
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // stable
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // beta
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // dev
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // canary
};

constexpr const wchar_t* kLibraryInFolder = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// The runtime folder a channel's key names, when it names one.
std::optional<std::wstring> runtime_folder(HKEY root, const wchar_t* key) {
  // The updater writes its keys in the 32-bit view of the registry.
  DWORD bytes = 0;
  const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY;
  if (RegGetValueW(root, key, L"EBWebView", flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes < 2) {
    return std::nullopt;
  }
  std::wstring folder(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key, L"EBWebView", flags, nullptr, folder.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  folder.resize(bytes / sizeof(wchar_t));
  while (!folder.empty() && folder.back() == L'\0') folder.pop_back();
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

bool older_than_minimum(const RuntimeVersion& version) {
  return version < kMinimumRuntime;
}

std::string version_text(const RuntimeVersion& version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
         std::to_string(version[3]);
}

}  // namespace

std::optional<RuntimeVersion> parse_runtime_version(const std::wstring& text) {
  RuntimeVersion version{};
  std::size_t part = 0;
  std::size_t digits = 0;
  for (wchar_t c : text) {
    if (c == L'.') {
      if (digits == 0 || ++part == version.size()) return std::nullopt;
      digits = 0;
    } else if (c >= L'0' && c <= L'9' && digits < 9) {
      version[part] = version[part] * 10 + static_cast<unsigned long>(c - L'0');
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (part != version.size() - 1 || digits == 0) return std::nullopt;
  return version;
}

Result<InstalledRuntime> find_installed_runtime() {
  std::optional<std::string> too_old;
  for (const wchar_t* key : kChannelKeys) {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      auto folder = runtime_folder(root, key);
      if (!folder) continue;
      std::wstring name = folder->substr(folder->find_last_of(L"\\/") + 1);
      auto version = parse_runtime_version(name);
      if (!version) continue;
      if (older_than_minimum(*version)) {
        if (!too_old) too_old = version_text(*version);
        continue;
      }
      std::wstring library = *folder + kLibraryInFolder;
      if (GetFileAttributesW(library.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
      return InstalledRuntime{name, library};
    }
  }
  if (too_old) {
    return fail("the WebView2 runtime " + *too_old + " is older than the oldest usable one, " +
                version_text(kMinimumRuntime));
  }
  return fail("no WebView2 runtime is installed");
}

}  // namespace quillmere::host::webview2
