/*
 * Answers each inventory request with a failure saying it is not available yet.
 */
#include "inventory/inventory_assembly.h"

namespace quillmere {

Result<Json> collect_inventory() { return fail("Reading the notification inventory is not available yet."); }

}  // namespace quillmere
