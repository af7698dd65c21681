#pragma once
// The Firefox profiles of the inventory, read from their permission databases and shown only:
// the program never changes Firefox permissions.
#include "json/document.h"
#include "common/result.h"
#include "sqlite/database.h"

namespace quillmere {

inline constexpr const char* kFirefoxPermissionQuery =
    "SELECT origin, permission FROM moz_perms WHERE type='desktop-notification' AND permission IN (1,2)";

// One group per profile folder under APPDATA that holds "permissions.sqlite", in listing order.
Json collect_firefox_groups();

// The website sender of the current row (origin, permission), or the failure reading it.
Result<Json> firefox_sender_from_row(SqliteStatement& row);

}  // namespace quillmere
