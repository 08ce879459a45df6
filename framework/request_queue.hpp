#pragma once

// The event loop's queue of window requests made on other threads. A mutex and a flag decide
// whether the loop still takes requests, so a request is either queued or refused, never lost
// in between.

#include <deque>
#include <functional>
#include <mutex>

namespace framework {

class RequestQueue {
 public:
  using Task = std::function<void()>;

  // The backend's way to have its loop call run_queued soon; called with the queue's lock held,
  // so it must not call back into the queue.
  void set_wake(std::function<void()> wake);
  // False, and the task is dropped by the caller, once the loop no longer takes requests.
  bool push(Task task);
  // On the window thread: carries out every request queued so far, in order.
  void run_queued();
  // From any thread: from now on push refuses.
  void stop_accepting();
  bool accepting() const;
  // On the window thread at loop end: drops the requests never carried out.
  void release_queued();

 private:
  mutable std::mutex mutex_;
  std::deque<Task> tasks_;
  std::function<void()> wake_;
  bool accepting_ = true;
  bool wake_pending_ = false;
};

}  // namespace framework
