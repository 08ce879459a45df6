#pragma once

// The production Env, except that no connection's receive time-out can be set: the probe then
// has nothing but its own deadline.

#include <chrono>
#include <memory>
#include <span>
#include <string_view>

#include "platform/env.hpp"

namespace probe_test {

// Refuses to set a receive time-out; everything else goes to the real connection.
class NoReceiveTimeoutConnection final : public platform::Connection {
 public:
  explicit NoReceiveTimeoutConnection(std::unique_ptr<platform::Connection> inner)
      : inner_(std::move(inner)) {}
  platform::Status set_receive_timeout(std::chrono::milliseconds) override {
    return platform::fail(platform::Error::message("no receive time-out here"));
  }
  platform::Result<std::size_t> send(std::string_view data) override { return inner_->send(data); }
  platform::Result<std::size_t> receive(std::span<char> buffer) override {
    return inner_->receive(buffer);
  }
  platform::Result<std::size_t> receive_within(std::span<char> buffer,
                                               std::chrono::milliseconds limit) override {
    return inner_->receive_within(buffer, limit);
  }

 private:
  std::unique_ptr<platform::Connection> inner_;
};

class NoReceiveTimeoutEnv final : public platform::EnvWrapper {
 public:
  NoReceiveTimeoutEnv() : EnvWrapper(platform::default_env()) {}
  platform::Result<std::unique_ptr<platform::Connection>> connect_with_timeout(
      std::string_view address, std::uint16_t port, std::chrono::milliseconds timeout) override {
    auto connection = EnvWrapper::connect_with_timeout(address, port, timeout);
    if (!connection) return connection;
    return std::make_unique<NoReceiveTimeoutConnection>(std::move(*connection));
  }
};

}  // namespace probe_test
