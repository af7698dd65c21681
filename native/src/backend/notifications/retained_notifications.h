#pragma once
// The toasts that Windows still keeps in its own notification database, read as log entries.
// Reading never fails as a whole: a problem with the database becomes a warning and no entries,
// a payload that cannot be read only costs its entry the toast texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "json/document.h"

namespace quillmere {

struct RetainedNotifications {
  Json::array_t entries;               // newest arrival first, at most 500
  std::optional<std::string> warning;  // why reading failed; then there are no entries
};

// Opens LOCALAPPDATA's Microsoft/Windows/Notifications/wpndatabase.db read-only and closes it
// again before returning.
RetainedNotifications read_retained_notifications();

// One row of Windows' database as a log entry with origin "retained".
Json retained_entry(std::string_view primary_id, std::int64_t id, std::int64_t arrival_filetime,
                    std::string_view payload);

// FILETIME (100 ns since 1601) to Unix milliseconds; values at or before 1970 pass unchanged.
std::int64_t filetime_to_unix_ms(std::int64_t filetime);

// The payload's bytes as text: UTF-16LE when the first 100 bytes hold more than 10 zero bytes,
// else UTF-8, both lenient; leading and trailing U+0000 and then leading U+FEFF removed.
std::string decode_toast_payload(std::string_view bytes);

// Parses the toast text in place (the document then points into `text`, which must outlive it).
// False for anything that is not one XML document, and for a document type declaration.
bool parse_toast_document(std::string& text, pugi::xml_document& document);

// The texts of every element named "text" (any prefix) whose first child is character data,
// in document order.
std::vector<std::string> toast_text_elements(const pugi::xml_document& document);

}  // namespace quillmere
