/*
 * A FileHandle that owns one POSIX file descriptor. descriptor() lends out its raw number without
 * giving up ownership.
 */
#pragma once

#include "platform/env.hpp"
#include "platform/posix/file_descriptor.hpp"

namespace platform::posix {

class PosixFileHandle final : public FileHandle {
 public:
  explicit PosixFileHandle(FileDescriptor fd) : fd_(std::move(fd)) {}
  Result<std::unique_ptr<FileHandle>> duplicate() override;
  int descriptor() const { return fd_.get(); }

 private:
  FileDescriptor fd_;
};

}  // namespace platform::posix
