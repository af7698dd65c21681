#pragma once
// Finding the installed WebView2 runtime as the vendor's loader does, without that loader: each
// release channel's EdgeUpdate client-state key, machine-wide then per user, names the runtime's
// folder, whose last part is its version; the runtime library lies inside that folder.
#include <windows.h>

#include <array>
#include <optional>
#include <string>

#include "common/result.h"

namespace quillmere::host::webview2 {

using RuntimeVersion = std::array<unsigned long, 4>;

// The oldest runtime the vendor's loader accepts.
inline constexpr RuntimeVersion kMinimumRuntime = {86, 0, 616, 0};

struct InstalledRuntime {
  std::wstring version;
  std::wstring library;  // the EmbeddedBrowserWebView library
};

// "a.b.c.d" as four numbers; nothing for anything else.
std::optional<RuntimeVersion> parse_runtime_version(const std::wstring& text);

// The newest channel's usable runtime, or why there is none: no runtime, or only older ones.
Result<InstalledRuntime> find_installed_runtime();

}  // namespace quillmere::host::webview2
