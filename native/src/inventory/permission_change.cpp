#include "inventory/permission_change.h"

namespace quillmere {

Result<Json> change_source_permission(const std::string&, const std::optional<std::string>&, bool) {
  return fail("Changing notification permissions is not available yet.");
}

}  // namespace quillmere
