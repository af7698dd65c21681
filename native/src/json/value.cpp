#include "json/value.h"

#include <cstdint>

namespace quillmere {

const Json* object_member(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

bool json_equal_strict(const Json& left, const Json& right) {
  if (left.is_number() && right.is_number()) {
    if (left.is_number_integer() != right.is_number_integer()) return false;
    if (!left.is_number_integer()) return left.get<double>() == right.get<double>();
    const bool left_negative = !left.is_number_unsigned() && left.get<std::int64_t>() < 0;
    const bool right_negative = !right.is_number_unsigned() && right.get<std::int64_t>() < 0;
    if (left_negative != right_negative) return false;
    if (left_negative) return left.get<std::int64_t>() == right.get<std::int64_t>();
    return left.get<std::uint64_t>() == right.get<std::uint64_t>();
  }
  if (left.type() != right.type()) return false;
  switch (left.type()) {
    case Json::value_t::array: {
      const auto& a = left.get_ref<const Json::array_t&>();
      const auto& b = right.get_ref<const Json::array_t&>();
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal_strict(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      const auto& a = left.get_ref<const Json::object_t&>();
      const auto& b = right.get_ref<const Json::object_t&>();
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || !json_equal_strict(i->second, j->second)) return false;
      }
      return true;
    }
    case Json::value_t::binary:
      return left.get_binary().digits() == right.get_binary().digits();  // big integers
    default:
      return left == right;
  }
}

}  // namespace quillmere
