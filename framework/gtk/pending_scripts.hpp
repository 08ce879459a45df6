#pragma once

// Script callbacks waiting for their web view's answer. At loop end the rest are released
// uncalled; an answer that comes later finds nothing.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "framework/application.hpp"

namespace framework::gtk {

class PendingScripts {
 public:
  std::uint64_t add(ScriptCallback callback) {
    auto id = next_++;
    callbacks_.emplace(id, std::move(callback));
    return id;
  }
  std::optional<ScriptCallback> take(std::uint64_t id) {
    auto found = callbacks_.find(id);
    if (found == callbacks_.end()) return std::nullopt;
    auto callback = std::move(found->second);
    callbacks_.erase(found);
    return callback;
  }
  void release_all() {
    auto released = std::move(callbacks_);
    callbacks_.clear();
  }

 private:
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, ScriptCallback> callbacks_;
};

// What an evaluation's answer needs to find its callback.
struct PendingScript {
  std::weak_ptr<PendingScripts> registry;
  std::uint64_t id = 0;  // 0: no callback
};

}  // namespace framework::gtk
