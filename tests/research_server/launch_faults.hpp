#pragma once

// Faults of the launch that the system cannot be made to show on purpose: a log file whose second
// handle cannot be made, and a started server whose exit cannot be asked for.

#include <memory>
#include <string>

#include "platform/env.hpp"

namespace servers {

// Opens the real log file but hands back a handle that cannot be duplicated; counts starts.
class FailingDuplicateEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  platform::Result<std::unique_ptr<platform::FileHandle>> open_append_file(
      const std::string& path) override;
  platform::Result<std::unique_ptr<platform::Child>> start_child(
      const platform::ChildSpec& spec, platform::FileHandle& out,
      platform::FileHandle& err) override;
  int started_ = 0;
};

// Starts the real server; asking for its exit fails.
class FailingPollEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  platform::Result<std::unique_ptr<platform::Child>> start_child(
      const platform::ChildSpec& spec, platform::FileHandle& out,
      platform::FileHandle& err) override;
};

}  // namespace servers
