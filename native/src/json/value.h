#pragma once
// The one JSON model of the native side. Objects keep their members in byte order of the keys
// (nlohmann's default std::map), so walking and writing follow that order at every depth.
//
// Documents are written with write_json (writer.h) and compared with json_equal_strict, never with
// nlohmann's own dump() or ==: dump() would write a big integer (big_integer.h) as a list of bytes,
// so it refuses to, and == holds 1 and 1.0 equal.
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere {

// How the model holds an integer that fits in no 64-bit kind: its decimal text, in the one slot
// nlohmann keeps for values of another kind (its "binary" values, which JSON text never makes).
// Being a type of its own, it cannot be mistaken for bytes: nlohmann's writer reaches a binary
// value only through the members below that throw, so dump() of a document that holds a big
// integer fails loudly instead of writing a wrong text, and == compares the digits.
class BigIntegerDigits {
 public:
  using value_type = std::uint8_t;  // what nlohmann's writer would print one by one

  BigIntegerDigits() = default;
  explicit BigIntegerDigits(std::string_view digits) : digits_(digits) {}

  std::string_view digits() const { return digits_; }
  void clear() { digits_.clear(); }
  friend bool operator==(const BigIntegerDigits&, const BigIntegerDigits&) = default;

  // Only nlohmann's own writer asks for these.
  bool empty() const { refuse_library_writer(); }
  const value_type* cbegin() const { refuse_library_writer(); }
  const value_type* cend() const { refuse_library_writer(); }
  value_type back() const { refuse_library_writer(); }

 private:
  [[noreturn]] static void refuse_library_writer();

  std::string digits_;
};

using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, double,
                                  std::allocator, nlohmann::adl_serializer, BigIntegerDigits>;

// The member of an object, or nullptr when the value is no object or has no such member.
const Json* object_member(const Json& value, std::string_view name);

// Document equality in which integers and floats never compare equal (2 is not 2.0), and a big
// integer equals only the same integer.
bool json_equal_strict(const Json& left, const Json& right);

}  // namespace quillmere
