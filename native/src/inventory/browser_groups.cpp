#include "inventory/chromium_browsers.h"

namespace quillmere {

Json collect_browser_groups() { return Json::array(); }

}  // namespace quillmere
