// Reading a text in write_json's own form, so that one value can be changed by writing it between
// the bytes around it (the splice) instead of building and writing the whole document.
#include "json/text_parser.h"

#include <charconv>
#include <utility>

#include "json/writer.h"

namespace quillmere {

using namespace json_text;

// write_json writes the keys of an object in ascending byte order, each once, and a key that
// needs no escape without one; any other key makes the text another writer's.
void JsonTextParser::check_key_form(std::size_t key_start, std::string_view& previous) const {
  const std::string_view key = text_.substr(key_start + 1, pos_ - key_start - 2);
  if (key.find('\\') != std::string_view::npos) throw FormDiffers{};
  if (previous.data() != nullptr && !(previous < key)) throw FormDiffers{};
  previous = key;
}

// write_json writes a six-character escape only for a control character that has no short one,
// with lower-case hexadecimal digits.
bool JsonTextParser::is_written_escape(unsigned cp, std::string_view hex) {
  if (cp >= 0x20 || cp == '\b' || cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r') return false;
  return hex.find_first_of("ABCDEF") == std::string_view::npos;
}

// write_json prints an integer in plain decimal ("-0" reads as 0 and comes out as "0") and a float
// in the one form write_float gives it. Number faults are left to the reading that follows.
void JsonTextParser::check_number_form(std::string_view number, bool is_float) {
  if (!is_float) {
    if (number == "-0") throw FormDiffers{};
    return;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return;
  char written[64];
  if (number != std::string_view(written, write_float_text(written, value) - written)) throw FormDiffers{};
}

Result<std::optional<CanonicalJsonText>> parse_canonical_json_text(std::string_view text, const JsonSelection& keep) {
  JsonTextParser parser(text, &keep, true);
  try {
    CanonicalJsonText canonical{parser.parse_document()};
    if (parser.found_whole_value()) {
      canonical.value_begin = parser.whole_begin();
      canonical.value_end = parser.whole_end();
    }
    return std::optional<CanonicalJsonText>(std::move(canonical));
  } catch (const ParseStop& stop) {
    return fail(json_error_text(parser.fault_of(stop)));
  } catch (const FormDiffers&) {
    return std::optional<CanonicalJsonText>();
  }
}

std::string splice_json(std::string_view text, std::size_t begin, std::size_t end, const Json& value) {
  const std::string middle = write_json(value);
  std::string out;
  out.reserve(begin + middle.size() + (text.size() - end));
  out.append(text.substr(0, begin));
  out.append(middle);
  out.append(text.substr(end));
  return out;
}

}  // namespace quillmere
