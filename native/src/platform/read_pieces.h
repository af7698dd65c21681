#pragma once
// For the systems' file code only: the comparison of a file read in pieces with the bytes it should
// hold, the same on every system once each has opened the file its own way.
#include <cstddef>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace quillmere::platform {

// Reads up to `size` bytes into `into`; 0 at the file's end.
using ReadSome = std::function<Result<std::size_t>(char* into, std::size_t size)>;

// Whether the pieces `read_some` gives, up to the end, are exactly `expected`. Stops at the first
// piece that differs or runs past it.
Result<bool> pieces_match(const ReadSome& read_some, std::string_view expected);

}  // namespace quillmere::platform
