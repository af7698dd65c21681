#include "host/webview2/runtime_lookup.h"

#include <algorithm>
#include <cwctype>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "platform/text_encoding.h"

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

// The policies an administrator sets through the WebView2 group policy template; each holds one
// value per application.
constexpr const wchar_t* kPolicyKey = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";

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

// An environment variable's value; an empty one counts as not set, as the vendor's loader has it.
std::optional<std::wstring> environment_value(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return value;
}

// One policy value: a text (an expandable one expanded, which asking for a text alone does) or a
// number, as text.
std::optional<std::wstring> policy_value(HKEY root, const std::wstring& policy, const std::wstring& name) {
  std::wstring key = kPolicyKey + policy;
  DWORD number = 0;
  DWORD bytes = sizeof number;
  if (RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &number, &bytes) == ERROR_SUCCESS) {
    return std::to_wstring(number);
  }
  const DWORD text_flags = RRF_RT_REG_SZ;
  bytes = 0;
  if (RegGetValueW(root, key.c_str(), name.c_str(), text_flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(root, key.c_str(), name.c_str(), text_flags, nullptr, text.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  // An empty value sets nothing, as an empty variable does: an empty runtime folder means the
  // installed runtime, not a folder to look in.
  if (text.empty()) return std::nullopt;
  return text;
}

// A setting as the vendor's loader reads it, under any of its names (variable and policy): an
// environment variable when one is set; otherwise a policy, machine-wide before per user, under the
// program's name before "*". The program has no Application User Model ID of its own (it is not
// packaged and sets none), which would come first. Where it was found comes with it, for messages.
using SettingNames = std::initializer_list<std::pair<const wchar_t*, const wchar_t*>>;

std::optional<std::pair<std::wstring, std::string>> setting(SettingNames names, const std::wstring& executable_name) {
  for (auto [variable, policy] : names) {
    if (auto value = environment_value(variable)) return std::pair{*value, wide_to_utf8_lossy(variable)};
  }
  for (auto [root, root_name] : {std::pair{HKEY_LOCAL_MACHINE, "machine"}, std::pair{HKEY_CURRENT_USER, "user"}}) {
    for (const std::wstring& name : {executable_name, std::wstring(L"*")}) {
      for (auto [variable, policy] : names) {
        if (name.empty()) continue;
        if (auto value = policy_value(root, policy, name)) {
          return std::pair{*value, "the " + std::string(root_name) + " policy " + wide_to_utf8_lossy(policy)};
        }
      }
    }
  }
  return std::nullopt;
}

bool is_relative(const std::wstring& folder) {
  bool drive = folder.size() >= 2 && folder[1] == L':';
  bool rooted = !folder.empty() && (folder[0] == L'\\' || folder[0] == L'/');
  return !drive && !rooted;
}

Result<FoundRuntime> runtime_in_named_folder(const NamedFolder& named, const std::wstring& program_folder) {
  std::wstring folder = named.folder;
  // The Edge browser's own folder is not a WebView2 runtime; the vendor's loader refuses it too.
  std::wstring lower(folder);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
  if (lower.find(L"\\edge\\application\\") != std::wstring::npos) {
    return fail("the folder " + wide_to_utf8_lossy(named.folder) + " named by " + named.setting +
                " is the Edge browser's, not a WebView2 runtime");
  }
  if (is_relative(folder)) folder = program_folder + L"\\" + folder;
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  std::wstring library = folder + kLibraryInFolder;
  if (GetFileAttributesW(library.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return fail("the WebView2 runtime folder " + wide_to_utf8_lossy(named.folder) + " named by " + named.setting +
                " holds no EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  }
  return FoundRuntime{RuntimeKind::named_folder, library};
}

// One entry of a release-channel setting as a channel number, blanks around it aside; nothing
// for anything else.
std::optional<std::size_t> channel_number(const std::wstring& entry) {
  std::size_t first = entry.find_first_not_of(L' ');
  if (first == std::wstring::npos) return std::nullopt;
  std::size_t value = 0;
  for (wchar_t c : entry.substr(first, entry.find_last_not_of(L' ') - first + 1)) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = std::min<std::size_t>(value * 10 + static_cast<std::size_t>(c - L'0'), std::size(kChannelKeys));
  }
  if (value >= std::size(kChannelKeys)) return std::nullopt;
  return value;
}

// The channels a release-channel setting names: its comma-separated entries are channel numbers,
// and the vendor's loader takes an entry that is not one (a word, 7, nothing) as the stable channel.
std::bitset<4> release_channels_named(const std::wstring& text) {
  std::bitset<4> channels;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(L',', start);
    auto entry = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    channels.set(channel_number(entry).value_or(0));
    if (end == std::wstring::npos) return channels;
    start = end + 1;
  }
}

// A limit that leaves out every installed runtime fails the start, as the vendor's loader fails
// environment creation then, rather than taking a channel the setting left out.
std::string nothing_installed_text(const RuntimeOverrides& overrides) {
  if (!overrides.release_channels) return "no WebView2 runtime is installed";
  return "no WebView2 runtime of the release channels allowed by " + overrides.release_channels->setting +
         " is installed";
}

Result<FoundRuntime> installed_runtime(const RuntimeOverrides& overrides) {
  std::optional<std::string> too_old;
  const std::size_t channels = std::size(kChannelKeys);
  for (std::size_t i = 0; i < channels; ++i) {
    const std::size_t channel = overrides.least_stable_first ? channels - 1 - i : i;
    if (overrides.release_channels && !overrides.release_channels->channels.test(channel)) continue;
    const wchar_t* key = kChannelKeys[channel];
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
      return FoundRuntime{RuntimeKind::installed, library};
    }
  }
  if (too_old) {
    return fail("the WebView2 runtime " + *too_old + " is older than the oldest usable one, " +
                version_text(kMinimumRuntime));
  }
  return fail(nothing_installed_text(overrides));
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

RuntimeOverrides read_runtime_overrides(const std::wstring& executable_name) {
  RuntimeOverrides overrides;
  if (auto folder = setting({{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder"}}, executable_name)) {
    overrides.browser_folder = NamedFolder{folder->first, folder->second};
  }
  // The channel order has two names: the search kind, and the older release channel preference
  // that the group policy template still offers. Either set to 1 reverses the order.
  auto order = setting({{L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"ChannelSearchKind"},
                        {L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"ReleaseChannelPreference"}},
                       executable_name);
  overrides.least_stable_first = order && order->first == L"1";
  if (auto channels = setting({{L"WEBVIEW2_RELEASE_CHANNELS", L"ReleaseChannels"}}, executable_name)) {
    overrides.release_channels = ChannelLimit{release_channels_named(channels->first), channels->second};
  }
  return overrides;
}

Result<FoundRuntime> find_runtime(const RuntimeOverrides& overrides, const std::wstring& program_folder) {
  if (overrides.browser_folder) return runtime_in_named_folder(*overrides.browser_folder, program_folder);
  return installed_runtime(overrides);
}

}  // namespace quillmere::host::webview2
