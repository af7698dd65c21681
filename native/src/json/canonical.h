#pragma once
// Changing one value of a text already in write_json's form without building or writing the rest.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "json/selection.h"
#include "json/value.h"

namespace quillmere {

// A text already in write_json's form, read for a change of the one value at the selection's only
// path. The text is then write_json of the document it holds, so the text around that value with
// the changed value written in between is write_json of the whole changed document, and nothing
// else of the document needs to be built or written.
struct CanonicalJsonText {
  Json selected;                // as parse_json_text(text, keep) builds it
  std::size_t value_begin = 0;  // where the value at the path lies in the text;
  std::size_t value_end = 0;    // both 0 when the path leads to no value
};

// Reads as parse_json_text(text, keep) does while the text is in write_json's form: no white
// space, the keys of every object in ascending byte order and never escaped, strings escaped and
// numbers printed exactly as write_json does. Answers nullopt at the first byte in another form;
// the caller then parses the text whole, which finds any fault it holds after that byte.
Result<std::optional<CanonicalJsonText>> parse_canonical_json_text(std::string_view text, const JsonSelection& keep);

// write_json of the document that a canonical text holds, with the value at [begin, end) replaced.
std::string splice_json(std::string_view text, std::size_t begin, std::size_t end, const Json& value);

}  // namespace quillmere
