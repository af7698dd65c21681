#pragma once
// One owner for every kind of system handle: it gives the handle back to the system when it goes,
// hands it on when moved, and is never copied, so that no handle is closed twice or left open.
#include <utility>

namespace quillmere::platform {

// Traits says what is owned: Value, the handle's type; none(), the value that owns nothing; and
// close(value), which gives a handle back to the system.
template <class Traits>
class UniqueHandle {
 public:
  using Value = typename Traits::Value;

  UniqueHandle() = default;
  explicit UniqueHandle(Value value) : value_(value) {}
  UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  bool valid() const { return value_ != Traits::none(); }
  Value get() const { return value_; }
  // Hands the handle over to the caller, who closes it.
  Value release() { return std::exchange(value_, Traits::none()); }
  // Closes what it held, if anything, and owns `value` from now on.
  void reset(Value value = Traits::none()) {
    const Value held = std::exchange(value_, value);
    if (held != Traits::none()) Traits::close(held);
  }

 private:
  Value value_ = Traits::none();
};

// An open file (or folder): a file descriptor on POSIX; on Windows a HANDLE, held as void* so that
// this header needs no windows.h. Closed by files_posix.cpp or files_windows.cpp.
struct OpenFileTraits {
#ifdef _WIN32
  using Value = void*;
  static constexpr Value none() { return nullptr; }
#else
  using Value = int;
  static constexpr Value none() { return -1; }
#endif
  static void close(Value value);
};
using OpenFile = UniqueHandle<OpenFileTraits>;

}  // namespace quillmere::platform
