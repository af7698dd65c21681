#pragma once
// A short fingerprint of a file's whole content, for telling later, from a record of a few bytes,
// whether a file still holds exactly what was written: its length and XXH64 (seed 0) of its bytes.
// Not a defence against a forger, who could write the file itself; it is fast enough to take of
// a large "Preferences" on every change.
#include <cstdint>
#include <string_view>

namespace quillmere {

struct ContentDigest {
  std::uint64_t length = 0;
  std::uint64_t xxh64 = 0;

  bool operator==(const ContentDigest&) const = default;
};

ContentDigest content_digest(std::string_view bytes);

}  // namespace quillmere
