/*
 * Implements PosixEnv::spawn_thread on pthreads. The name and body move into a heap ThreadStart,
 * whose ownership passes to the new thread through pthread_create's argument. run_thread names the
 * thread, runs the body and turns an escaping exception into fatal_error. PosixThread wraps the
 * pthread_t so join or detach happens at most once, and its destructor detaches when neither was
 * called.
 */
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include "platform/fatal.hpp"
#include "platform/posix/posix_env.hpp"

namespace platform::posix {

namespace {

struct ThreadStart {
  std::optional<std::string> name;
  std::function<void()> body;
};

// The kernel keeps 15 bytes of a thread's name.
constexpr std::size_t kernel_name_length = 15;

void* run_thread(void* argument) {
  // Taking ownership first frees the ThreadStart however run_thread returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  if (start->name) {
    set_current_thread_name(*start->name);
    // Example: a 20-byte name gives the kernel its first 15 bytes, while set_current_thread_name
    // receives the whole name.
    const std::string kernel_name = start->name->substr(0, kernel_name_length);
    pthread_setname_np(pthread_self(), kernel_name.c_str());
  }
  // An exception must not leave the thread: it becomes a fatal error with its report.
  try {
    start->body();
  } catch (const std::exception& error) {
    fatal_error(error.what());
  } catch (...) {
    fatal_error("unknown exception");
  }
  return nullptr;
}

std::size_t usable_stack_size(std::size_t requested) {
  const long page = ::sysconf(_SC_PAGESIZE);
  // Falls back to 4096 when sysconf reports no page size.
  const std::size_t page_size = page > 0 ? static_cast<std::size_t>(page) : 4096;
  const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  const std::size_t size = requested < minimum ? minimum : requested;
  // Example: 10000 bytes with 4096-byte pages becomes 12288.
  return (size + page_size - 1) / page_size * page_size;
}

class PosixThread final : public Thread {
 public:
  explicit PosixThread(pthread_t thread) : thread_(thread) {}
  ~PosixThread() override {
    // Detaching lets the thread's resources be reclaimed when it ends, since nobody will join it.
    if (joinable_) pthread_detach(thread_);
  }
  void join() override {
    if (!joinable_) return;
    // The flag is cleared first, so a second join or a later detach does nothing.
    joinable_ = false;
    pthread_join(thread_, nullptr);
  }
  void detach() override {
    if (!joinable_) return;
    joinable_ = false;
    pthread_detach(thread_);
  }

 private:
  pthread_t thread_;
  bool joinable_ = true;
};

}  // namespace

Result<std::unique_ptr<Thread>> PosixEnv::spawn_thread(ThreadOptions options,
                                                       std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (options.stack_size) {
    const int result =
        pthread_attr_setstacksize(&attributes, usable_stack_size(*options.stack_size));
    if (result != 0) {
      pthread_attr_destroy(&attributes);
      return fail(Error::system(result));
    }
  }
  // Built only after the attributes are ready. If pthread_create fails, the unique_ptr still owns
  // and frees it.
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(options.name), std::move(body)});
  pthread_t thread;
  const int result = pthread_create(&thread, &attributes, &run_thread, start.get());
  pthread_attr_destroy(&attributes);
  if (result != 0) return fail(Error::system(result));
  // Released only on success, so the object is freed exactly once, by run_thread.
  start.release();  // the thread owns it now
  return std::make_unique<PosixThread>(thread);
}

}  // namespace platform::posix
