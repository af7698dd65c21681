/*
 * Reads the toast notifications Windows keeps in its notification database and turns each into a
 * JSON entry with a title, body, timestamp and id. read_retained_notifications walks the newest
 * 500 toast rows. Each row's payload is decoded as UTF-8 or UTF-16LE and parsed as XML with
 * pugixml, and the character data at the start of each element whose local name is "text" becomes
 * the title (the first) or a body line (the rest). Any database failure yields a warning and no
 * entries, while a payload that cannot be parsed yields the fallback title and an empty body.
 */
#include "backend/notifications/retained_notifications.h"

#include <algorithm>

#include "backend/data_files.h"
#include "sqlite/database.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"

namespace quillmere {
namespace {

constexpr std::string_view kDatabaseRelativePath = "Microsoft/Windows/Notifications/wpndatabase.db";
constexpr std::string_view kRetainedQuery =
    "SELECT n.Id, n.ArrivalTime, h.PrimaryId, n.Payload FROM Notification n JOIN NotificationHandler h "
    "ON h.RecordId=n.HandlerId WHERE n.Type IN ('toast', 'toastCondensed') ORDER BY n.ArrivalTime DESC "
    "LIMIT 500";
// Windows' own processes hold this database; a short wait keeps the logs screen responsive.
constexpr int kWindowsDatabaseBusyTimeoutMs = 2000;

// FILETIME counts 100-nanosecond ticks, so 10,000 of them make one millisecond: an arrival of the
// epoch value plus 20,000 becomes 2 ms.
constexpr std::int64_t kUnixEpochAsFiletime = 116'444'736'000'000'000;
constexpr std::int64_t kFiletimeTicksPerMs = 10'000;

constexpr std::size_t kEncodingSniffBytes = 100;
// A payload whose first 100 bytes hold more than 10 zero bytes is read as UTF-16LE; ASCII markup
// in that form puts a zero after every character, about 50 in 100 bytes.
constexpr std::ptrdiff_t kMaxZeroBytesForUtf8 = 10;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr std::string_view kFallbackTitle = "Notification content unavailable";

// Comments and processing instructions are kept so that one standing first in a "text" element
// is seen as such; white-space text is kept because toast texts are shown as written.
constexpr unsigned int kToastParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                            pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi |
                                            pugi::parse_doctype;

RetainedNotifications warning_only(std::string text) { return {{}, std::move(text)}; }

bool is_character_data(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

std::string_view local_name(const char* name) {
  std::string_view full(name);
  auto colon = full.rfind(':');
  return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

// Document order without recursion: hostile payloads may nest far deeper than a stack allows.
template <class Visit>
void visit_in_document_order(const pugi::xml_node& root, Visit visit) {
  pugi::xml_node node = root;
  while (node) {
    visit(node);
    // Descends first; with no child it climbs until it reaches a node with a next sibling or the
    // root, so the root's own siblings are never visited.
    if (pugi::xml_node child = node.first_child()) {
      node = child;
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    if (node == root) return;
    node = node.next_sibling();
  }
}

bool has_doctype(const pugi::xml_document& document) {
  bool found = false;
  visit_in_document_order(document, [&](const pugi::xml_node& node) {
    if (node.type() == pugi::node_doctype) found = true;
  });
  return found;
}

// CDATA sections are ordinary character data, so a run of text and CDATA siblings is one text.
// Character references may name code points that UTF-8 cannot carry; those become U+FFFD.
std::string character_data_run(pugi::xml_node node) {
  std::string run;
  for (; node && is_character_data(node); node = node.next_sibling()) run += node.value();
  return decode_utf8_lossy(run);
}

std::string join_body(const std::vector<std::string>& texts) {
  std::string body;
  // The first text is the title, so the body starts at index 1: {"A", "B", "C"} gives "B\nC", and
  // a single text gives an empty body.
  for (std::size_t i = 1; i < texts.size(); ++i) {
    if (i > 1) body += '\n';
    body += texts[i];
  }
  return body;
}

Result<Json> read_retained_row(SqliteStatement& row) {
  auto id = row.column_int64(0);
  RETURN_ON_FAILURE(id);
  auto arrival = row.column_int64(1);
  RETURN_ON_FAILURE(arrival);
  auto primary_id = row.column_text(2);
  RETURN_ON_FAILURE(primary_id);
  auto payload = row.column_blob_or_null(3);
  RETURN_ON_FAILURE(payload);
  return retained_entry(primary_id.value(), id.value(), arrival.value(), payload.value());
}

}  // namespace

std::int64_t filetime_to_unix_ms(std::int64_t filetime) {
  // Values not above the Unix epoch are returned unchanged, so 0 stays 0.
  if (filetime > kUnixEpochAsFiletime) return (filetime - kUnixEpochAsFiletime) / kFiletimeTicksPerMs;
  return filetime;
}

std::string decode_toast_payload(std::string_view bytes) {
  std::string_view head = bytes.substr(0, kEncodingSniffBytes);
  auto zeros = std::count(head.begin(), head.end(), '\0');
  std::string text = zeros > kMaxZeroBytesForUtf8 ? decode_utf16le_lossy(bytes) : decode_utf8_lossy(bytes);

  // Zero characters are trimmed at both ends, then every byte order mark at the start, so text of
  // only zeros or marks becomes empty.
  std::size_t begin = text.find_first_not_of('\0');
  if (begin == std::string::npos) return {};
  std::size_t end = text.find_last_not_of('\0') + 1;
  while (std::string_view(text).substr(begin, end - begin).starts_with(kByteOrderMark)) {
    begin += kByteOrderMark.size();
  }
  text.erase(end);
  text.erase(0, begin);
  return text;
}

bool parse_toast_document(std::string& text, pugi::xml_document& document) {
  // XML has no U+0000 character; the reader would stop at one and take the rest for absent.
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  // Parsing in place makes the document point into text, which must outlive it.
  pugi::xml_parse_result parsed =
      document.load_buffer_inplace(text.data(), text.size(), kToastParseOptions, pugi::encoding_utf8);
  // The reader is asked to keep the declaration only so that it can be refused here.
  return parsed && !has_doctype(document);
}

std::vector<std::string> toast_text_elements(const pugi::xml_document& document) {
  std::vector<std::string> texts;
  visit_in_document_order(document, [&](const pugi::xml_node& node) {
    // Local names are compared, so a prefixed element such as x:text also counts.
    if (node.type() != pugi::node_element || local_name(node.name()) != "text") return;
    pugi::xml_node first = node.first_child();
    // Only an element whose first child is character data counts; one that starts with a comment
    // or another element yields no text.
    if (first && is_character_data(first)) texts.push_back(character_data_run(first));
  });
  return texts;
}

Json retained_entry(std::string_view primary_id, std::int64_t id, std::int64_t arrival_filetime,
                    std::string_view payload) {
  std::string text = decode_toast_payload(payload);
  std::vector<std::string> texts;
  pugi::xml_document document;
  if (parse_toast_document(text, document)) texts = toast_text_elements(document);

  Json entry = Json::object();
  entry["body"] = join_body(texts);
  // The id joins the handler's primary id, the row id and the raw arrival time, e.g. "App:7:42";
  // that entry's timestamp is 42 too, being below the epoch.
  entry["id"] = std::string(primary_id) + ":" + std::to_string(id) + ":" + std::to_string(arrival_filetime);
  entry["origin"] = "retained";
  entry["profile"] = nullptr;
  entry["sourceId"] = std::string(primary_id);
  entry["timestamp"] = filetime_to_unix_ms(arrival_filetime);
  entry["title"] = texts.empty() ? std::string(kFallbackTitle) : std::move(texts.front());
  return entry;
}

RetainedNotifications read_retained_notifications() {
  auto local_app_data = local_app_data_folder();
  if (!local_app_data.ok()) return warning_only(std::move(local_app_data).take_error());
  auto path = platform::join_path(local_app_data.value(), kDatabaseRelativePath);

  auto database = SqliteDatabase::open_read_only_elsewhere(path, database_copies_folder());
  if (!database.ok()) return warning_only("Windows notification records are unavailable: " + database.error());
  if (auto timeout = database.value().set_busy_timeout(kWindowsDatabaseBusyTimeoutMs); !timeout.ok()) {
    return warning_only(std::move(timeout).take_error());
  }
  auto rows = database.value().prepare(kRetainedQuery);
  if (!rows.ok()) {
    return warning_only("This Windows notification database format is unsupported: " + rows.error());
  }

  RetainedNotifications retained;
  for (;;) {
    auto more = rows.value().step();
    // A failure midway drops the entries read so far, and only the warning is returned.
    if (!more.ok()) return warning_only(std::move(more).take_error());
    if (!more.value()) break;
    auto entry = read_retained_row(rows.value());
    if (!entry.ok()) return warning_only(std::move(entry).take_error());
    retained.entries.push_back(std::move(entry).value());
  }
  return retained;
}

}  // namespace quillmere
