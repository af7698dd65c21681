#pragma once
// A backend operation answers with a value or with a failure text meant for the user. No
// exception or error code leaves an operation; this type is how its outcome travels.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quillmere {

struct Failure {
  std::string text;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const std::string& error() const { return std::get<1>(state_).text; }
  std::string&& take_error() && { return std::move(std::get<1>(state_).text); }

 private:
  std::variant<T, Failure> state_;
};

// An operation that has nothing to answer but that it succeeded: `return {};` or a failure.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}

  bool ok() const { return !failure_.has_value(); }
  const std::string& error() const { return failure_->text; }
  std::string&& take_error() && { return std::move(failure_->text); }

 private:
  std::optional<Failure> failure_;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

}  // namespace quillmere
