#pragma once
// Finding the WebView2 runtime as the vendor's loader does, without that loader. An administrator
// or developer may name a runtime folder, limit the release channels searched or reverse their
// order, through an environment variable or a machine or user policy; otherwise each release
// channel's EdgeUpdate client-state key, machine-wide then per user, names an installed runtime's
// folder, whose last part is its version. The runtime library lies inside the chosen folder.
#include <windows.h>

#include <array>
#include <bitset>
#include <optional>
#include <string>

#include "common/result.h"

namespace quillmere::host::webview2 {

using RuntimeVersion = std::array<unsigned long, 4>;

// The oldest installed runtime the vendor's loader accepts.
inline constexpr RuntimeVersion kMinimumRuntime = {86, 0, 616, 0};

// What the runtime library is told about where it came from when the environment is asked for:
// an installed (evergreen) runtime, or one in a folder that a setting named.
enum class RuntimeKind : int { installed = 0, named_folder = 1 };

struct FoundRuntime {
  RuntimeKind kind = RuntimeKind::installed;
  std::wstring library;  // the EmbeddedBrowserWebView library, a full path
};

// A runtime folder a setting names, with the setting's name for the failure text.
struct NamedFolder {
  std::wstring folder;
  std::string setting;
};

// The release channels a setting lets the search look at, one bit per channel numbered as the
// setting numbers them: stable 0, beta 1, dev 2, canary 3. With the setting's name for the failure
// text.
struct ChannelLimit {
  std::bitset<4> channels;
  std::string setting;
};

// The settings that steer the choice. For each, the environment variable when it is set;
// otherwise the machine's policy, then the user's.
struct RuntimeOverrides {
  std::optional<NamedFolder> browser_folder;
  // Search the channels from the least stable (canary) to the most stable.
  bool least_stable_first = false;
  // Without a limit every channel is searched.
  std::optional<ChannelLimit> release_channels;
};

// Reads the environment and the policies. The policies are per application: a value named after
// the program's executable file, or "*" for every application.
RuntimeOverrides read_runtime_overrides(const std::wstring& executable_name);

// "a.b.c.d" as four numbers; nothing for anything else.
std::optional<RuntimeVersion> parse_runtime_version(const std::wstring& text);

// The runtime in the folder a setting names (a relative folder is taken from the program's own
// folder), or else the first searched channel's usable installed runtime; or why there is none.
Result<FoundRuntime> find_runtime(const RuntimeOverrides& overrides, const std::wstring& program_folder);

}  // namespace quillmere::host::webview2
