#pragma once
// The browser groups of the inventory, from every Chromium-family browser and from Firefox.
#include "json/document.h"

namespace quillmere {

// Every Chromium profile group, then every Firefox profile group. Never fails.
Json collect_browser_groups();

}  // namespace quillmere
