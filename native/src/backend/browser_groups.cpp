#include "backend/browser_groups.h"

#include "backend/chromium/inventory.h"
#include "backend/firefox/inventory.h"

namespace quillmere {

Json collect_browser_groups() {
  Json groups = collect_chromium_groups();
  for (Json& group : collect_firefox_groups()) groups.push_back(std::move(group));
  return groups;
}

}  // namespace quillmere
