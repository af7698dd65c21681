#include "backend/chromium/browsers.h"

#include "platform/paths.h"

namespace quillmere {

std::vector<ChromiumBrowser> chromium_browsers() {
  // A missing LOCALAPPDATA leaves the relative folders, which simply hold no profiles.
  const std::filesystem::path base = platform::environment_path("LOCALAPPDATA").value_or(std::filesystem::path());
  return {
      {"Chrome", "chrome", platform::join_path(base, "Google/Chrome/User Data")},
      {"Edge", "msedge", platform::join_path(base, "Microsoft/Edge/User Data")},
      {"Brave", "brave", platform::join_path(base, "BraveSoftware/Brave-Browser/User Data")},
  };
}

}  // namespace quillmere
