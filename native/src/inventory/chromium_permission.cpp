/*
 * Answers every permission change with a failure saying it is not available yet, and touches no
 * file.
 */
#include "inventory/chromium_permission.h"

namespace quillmere {

Result<Json> change_chromium_permission(const ChromiumBrowser&, const std::string&,
                                        const std::optional<std::string>&, bool) {
  return fail("Changing website permissions is not available yet.");
}

}  // namespace quillmere
