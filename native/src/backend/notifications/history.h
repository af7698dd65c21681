#pragma once
#include <cstdint>

#include "json/document.h"
#include "common/result.h"

namespace quillmere {

// The notifications Windows retains merged with the local history, newest first; with `record`
// the retained ones are stored in the history first. Stored copies older than 30 days are
// removed on every call.
Result<Json> collect_notification_logs(bool record);

// The same with the clock given, for callers that need to place the 30-day cut-off.
using UnixMsClock = std::int64_t (*)();
Result<Json> collect_notification_logs(bool record, UnixMsClock clock);

// Empties the local history and compacts its file.
Result<Json> clear_saved_history();

// Puts a stored value in place of the first entry whose id equals its own (a missing id counts
// as null; ids compare kind for kind, so 1 is not 1.0), or appends it when none does.
void merge_stored_entry(Json::array_t& entries, Json value);

// Stable sort, largest timestamp first; a timestamp that is not a signed 64-bit integer counts as 0.
void sort_newest_first(Json::array_t& entries);

}  // namespace quillmere
