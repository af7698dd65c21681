#include "backend/permission_change.h"

#include <string_view>

#include "backend/chromium/browsers.h"
#include "backend/chromium/permission.h"
#include "backend/windows/powershell_runner.h"
#include "backend/windows/powershell_scripts.h"

namespace quillmere {
namespace {

// The Windows sender id that stands for the global notification switch.
constexpr std::string_view global_switch_id = "__global__";

bool inventory_lists_sender(const Json& inventory, const std::string& sender_id) {
  if (!inventory.is_object()) return false;
  auto senders = inventory.find("senders");
  if (senders == inventory.end() || !senders->is_array()) return false;
  for (const Json& sender : *senders) {
    if (!sender.is_object()) continue;
    auto id = sender.find("id");
    if (id != sender.end() && id->is_string() && id->get_ref<const std::string&>() == sender_id) return true;
  }
  return false;
}

// A sender is set only when a fresh inventory still lists it; the global switch always exists.
Result<Json> change_windows_permission(const std::string& sender_id, bool enabled) {
  if (sender_id != global_switch_id) {
    auto inventory = run_powershell_script(INVENTORY_SCRIPT, Json::object());
    RETURN_ON_FAILURE(inventory);
    if (!inventory_lists_sender(inventory.value(), sender_id)) {
      return fail("Sender was not found. Refresh the list.");
    }
  }
  return run_powershell_script(ACTION_SCRIPT, Json{{"enabled", enabled}, {"id", sender_id}});
}

// The profile folder name becomes one component of a path under the browser's user data: it must
// not be able to name the folder itself, its parent, or anything below or beside another folder.
// A NUL would end the path early on every platform, so "..\0x" would reach the parent.
bool is_profile_folder_name(std::string_view profile) {
  if (profile.empty() || profile == "." || profile == "..") return false;
  return profile.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

Result<Json> change_browser_permission(const std::string& group_id, const std::optional<std::string>& sender_id,
                                       bool enabled) {
  for (const ChromiumBrowser& browser : chromium_browsers()) {
    const std::string prefix = browser.name + ":";
    if (!group_id.starts_with(prefix)) continue;
    const std::string profile = group_id.substr(prefix.size());
    if (!is_profile_folder_name(profile)) return fail("Invalid browser profile.");
    return change_chromium_permission(browser, profile, sender_id, enabled);
  }
  return fail("This source requires its browser's notification settings.");
}

}  // namespace

Result<Json> change_source_permission(const std::string& group_id, const std::optional<std::string>& sender_id,
                                      bool enabled) {
  if (group_id == "windows") {
    return change_windows_permission(sender_id.value_or(std::string(global_switch_id)), enabled);
  }
  return change_browser_permission(group_id, sender_id, enabled);
}

}  // namespace quillmere
