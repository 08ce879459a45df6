#include "framework/request_queue.hpp"

#include <utility>

namespace framework {

void RequestQueue::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
  if (!tasks_.empty() && wake_) {
    wake_pending_ = true;
    wake_();
  }
}

bool RequestQueue::push(Task task) {
  std::lock_guard lock(mutex_);
  if (!accepting_) return false;
  tasks_.push_back(std::move(task));
  // One wake-up per batch: run_queued takes everything queued until it runs.
  if (!wake_pending_ && wake_) {
    wake_pending_ = true;
    wake_();
  }
  return true;
}

void RequestQueue::run_queued() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    wake_pending_ = false;
  }
  while (!batch.empty()) {
    Task task = std::move(batch.front());
    batch.pop_front();
    task();
  }
}

void RequestQueue::stop_accepting() {
  std::lock_guard lock(mutex_);
  accepting_ = false;
}

bool RequestQueue::accepting() const {
  std::lock_guard lock(mutex_);
  return accepting_;
}

void RequestQueue::release_queued() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
    wake_pending_ = false;
  }
  // Destroyed here, outside the lock: a released request may hold callbacks and handles.
}

}  // namespace framework
