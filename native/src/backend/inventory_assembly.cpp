/*
 * Builds the notification inventory from the object a PowerShell script returns. A Windows group
 * made from that snapshot comes first in a groups array, and the browser groups follow it. The
 * array is stored back into the snapshot, replacing any groups it already had, and snapshot
 * members that are missing become null in the Windows group.
 */
#include "backend/inventory_assembly.h"

#include <string>
#include <utility>

#include "backend/browser_groups.h"
#include "backend/windows/powershell_runner.h"
#include "backend/windows/powershell_scripts.h"

namespace quillmere {
namespace {

// The snapshot's member, or null when the snapshot has none.
Json member_or_null(const Json& snapshot, const char* name) {
  auto found = snapshot.find(name);
  return found == snapshot.end() ? Json(nullptr) : *found;
}

// The text warnings joined with one blank; null when there is no text among them.
Json joined_warning(const Json& snapshot) {
  auto warnings = snapshot.find("warnings");
  // A warnings member that is not an array counts as none, and non-text items inside one are
  // passed over, so ["a", 3, "b"] gives "a b" and [3] gives null.
  if (warnings == snapshot.end() || !warnings->is_array()) return nullptr;
  std::string joined;
  bool any = false;
  for (const Json& warning : *warnings) {
    if (!warning.is_string()) continue;
    if (any) joined += ' ';
    joined += warning.get_ref<const std::string&>();
    any = true;
  }
  return any ? Json(std::move(joined)) : Json(nullptr);
}

Json windows_group(const Json& snapshot) {
  Json group = Json::object();
  group["globalEnabled"] = member_or_null(snapshot, "globalEnabled");
  group["id"] = "windows";
  group["kind"] = "windows";
  group["name"] = "Windows notifications";
  group["note"] = "Saved Windows sender preferences. System policies and Do Not Disturb can still affect delivery.";
  group["senders"] = member_or_null(snapshot, "senders");
  group["supported"] = true;
  group["warning"] = joined_warning(snapshot);
  return group;
}

}  // namespace

Result<Json> collect_inventory() {
  auto run = run_powershell_script(INVENTORY_SCRIPT, Json::object());
  RETURN_ON_FAILURE(run);
  Json inventory = std::move(run).value();
  // A null result stands for an empty snapshot, so the Windows group gets null for each member it
  // copies.
  if (inventory.is_null()) inventory = Json::object();
  if (!inventory.is_object()) {
    return fail("Windows notification settings arrived in an unexpected form.");
  }

  Json groups = Json::array();
  groups.push_back(windows_group(inventory));
  Json browser_groups = collect_browser_groups();
  if (browser_groups.is_array()) {
    for (Json& group : browser_groups) groups.push_back(std::move(group));
  }
  inventory["groups"] = std::move(groups);
  return inventory;
}

}  // namespace quillmere
