/*
 * Joins the Chromium browser groups and then the Firefox groups into one JSON array, with Chromium
 * first.
 */
#include "inventory/chromium_browsers.h"
#include "inventory/chromium_inventory.h"
#include "inventory/firefox_inventory.h"

namespace quillmere {

Json collect_browser_groups() {
  Json groups = collect_chromium_groups();
  for (Json& group : collect_firefox_groups()) groups.push_back(std::move(group));
  return groups;
}

}  // namespace quillmere
