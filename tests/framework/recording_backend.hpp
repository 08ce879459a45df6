#pragma once

// The GTK backend with a recorder in front of the framework's answer to pages' calls: what the
// host received, and the run's key, which no page script may ever see.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "framework/backend.hpp"
#include "framework/gtk/gtk_backend.hpp"

namespace framework_tests {

struct ReceivedCall {
  std::string key;
  std::string address;  // its first 200 bytes
  std::size_t args_bytes = 0;
  framework::CommandCaller caller;
  std::string answer;  // the framework's, before the channel hands it back
};

// Filled on the window thread.
struct HostLog {
  std::string invoke_key;
  std::vector<ReceivedCall> calls;
};

class RecordingBackend final : public framework::Backend {
 public:
  explicit RecordingBackend(HostLog& log) : log_(log), inner_(framework::gtk::new_gtk_backend()) {}

  platform::Status initialise(framework::BackendSetup setup) override {
    log_.invoke_key = setup.invoke_key;
    setup.page_message_handler = [&log = log_, answer = std::move(setup.page_message_handler)](
                                     const framework::PageMessage& message) {
      std::string text = answer(message);
      log.calls.push_back(
          {message.key, message.address.substr(0, 200), message.args.size(), message.caller, text});
      return text;
    };
    return inner_->initialise(std::move(setup));
  }
  platform::Result<std::shared_ptr<framework::NativeWindow>> create_window(
      const framework::WindowSettings& settings) override {
    return inner_->create_window(settings);
  }
  int run_loop() override { return inner_->run_loop(); }

 private:
  HostLog& log_;
  std::unique_ptr<framework::Backend> inner_;
};

}  // namespace framework_tests
