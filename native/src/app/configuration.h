#pragma once
// Everything the web-view host needs to open the program's one window with its page: identity,
// the window "main", the content-security policy, the compiled page and the page's grants (none).
// Built once per run on the configuration thread; read-only afterwards.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/asset_table.h"
#include "common/result.h"

namespace quillmere {

inline constexpr const char* kProductName = "Quillmere";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kIdentifier = "app.quillmere.desktop";
// The loopback origin of the host's IPC channel, which the policy lets the page connect to.
inline constexpr const char* kIpcOrigin = "http://ipc.localhost";

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

// MAJOR.MINOR.PATCH with optional "-pre.release" and "+build"; numbers without leading zeros.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // resolved against the app origin
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct PackageInfo {
  std::string product_name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

// Commands and scopes of the host's own that the page may call. The host has a catalogue of
// none, and the page is granted none: only the command handler's commands are reachable.
struct HostGrants {
  std::vector<std::string> catalogue;
  std::vector<std::string> granted;
};

struct IconImage {
  int size = 0;
  std::string_view png;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;  // as configured; HTML answers add the hash sources
  std::string page_source_folder;       // where the build took the page from
  AssetTable assets;
  std::vector<IconImage> window_icon;   // the executable's icon group; empty when unreadable
  PackageInfo package;
  HostGrants grants;
};

// The images of an icon file's group that are PNG-compressed, in the file's order.
std::vector<IconImage> icon_group_images(std::string_view icon_file);

Result<AppConfiguration> build_app_configuration(AssetDescriptors assets);

}  // namespace quillmere
