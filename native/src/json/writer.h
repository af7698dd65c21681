#pragma once
// The one writer of documents: every text this program writes from the model comes from here.
#include <cstddef>
#include <string>

#include "json/value.h"

namespace quillmere {

// Compact text with sorted keys; invalid UTF-8 in a string is written as U+FFFD. Big integers are
// written with the digits they were read with.
std::string write_json(const Json& value);
// The same, with room made at once for about `expected_size` bytes, such as the size of the text
// the document was read from, so that a large text is not moved while it grows.
std::string write_json(const Json& value, std::size_t expected_size);

}  // namespace quillmere
