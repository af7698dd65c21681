#pragma once
// A backend operation answers with a value or with a failure text meant for the user. No
// exception or error code leaves an operation; this type is how its outcome travels.
//
// A step's failure is handed on with RETURN_ON_FAILURE(step), never by hand. Asking a success for
// its failure, or a failure for its value, is a fault in the caller: it stops the program with a
// message in every build, instead of reading storage that holds something else or throwing an
// exception that nothing here expects.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quillmere {

struct Failure {
  std::string text;
};

namespace result_detail {
[[noreturn]] inline void misuse(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}
}  // namespace result_detail

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  T& value() & { return *checked_value(); }
  const T& value() const& { return *checked_value(); }
  T&& value() && { return std::move(*checked_value()); }
  const std::string& error() const { return checked_failure()->text; }
  std::string&& take_error() && { return std::move(checked_failure()->text); }

 private:
  T* checked_value() {
    if (!ok()) result_detail::misuse("Result::value() called on a failure");
    return std::get_if<0>(&state_);
  }
  const T* checked_value() const { return const_cast<Result*>(this)->checked_value(); }
  Failure* checked_failure() {
    if (ok()) result_detail::misuse("Result::error() called on a success");
    return std::get_if<1>(&state_);
  }
  const Failure* checked_failure() const { return const_cast<Result*>(this)->checked_failure(); }

  std::variant<T, Failure> state_;
};

// An operation that has nothing to answer but that it succeeded: `return {};` or a failure.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}

  bool ok() const { return !failure_.has_value(); }
  const std::string& error() const { return checked_failure().text; }
  std::string&& take_error() && { return std::move(checked_failure().text); }

 private:
  Failure& checked_failure() {
    if (ok()) result_detail::misuse("Result::error() called on a success");
    return *failure_;
  }
  const Failure& checked_failure() const { return const_cast<Result*>(this)->checked_failure(); }

  std::optional<Failure> failure_;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

}  // namespace quillmere

// Hands the failure of `step` (a Result, or an expression that gives one, evaluated once) on to
// the caller, whose own answer may be a Result of any type; a success goes on to the next line.
#define RETURN_ON_FAILURE(step)                                                        \
  do {                                                                                 \
    auto&& quillmere_step_ = (step);                                                   \
    if (!quillmere_step_.ok())                                                         \
      return ::quillmere::Failure{std::move(quillmere_step_).take_error()};            \
  } while (false)
