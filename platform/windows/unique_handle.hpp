/*
 * Move-only owner of one Win32 handle. A move hands the handle over and leaves the source empty.
 * reset and the destructor close the held handle only when it is neither null nor
 * INVALID_HANDLE_VALUE.
 */
#pragma once

#include <utility>

#include "platform/windows/win32.hpp"

namespace platform::windows {

// Owns one kernel handle and closes it; both NULL and INVALID_HANDLE_VALUE mean none.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    // Self-move changes nothing; otherwise the currently held handle is closed before the moved
    // one is taken.
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE handle = nullptr) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace platform::windows
