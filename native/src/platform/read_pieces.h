#pragma once
// For the systems' file code only: what is done with a file read in pieces, the same on every
// system once each has opened the file its own way.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quillmere::platform {

// Reads up to `size` bytes into `into`; 0 at the file's end.
using ReadSome = std::function<Result<std::size_t>(char* into, std::size_t size)>;

// Whether the pieces `read_some` gives, up to the end, are exactly `expected`. Stops at the first
// piece that differs or runs past it.
Result<bool> pieces_match(const ReadSome& read_some, std::string_view expected);

// Reads the pieces up to the end into `room` and answers the bytes read, which stay in it.
// `size_hint` is the size the system reports for the file (0 when it has none).
Result<std::string_view> read_pieces_into(const ReadSome& read_some, std::size_t size_hint, std::string& room);

}  // namespace quillmere::platform
