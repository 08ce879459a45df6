/*
 * Test Envs that forward every call to a wrapped target Env but inject launch faults that the real
 * system cannot be made to show on demand. FailingDuplicateEnv really opens the append file, so it
 * exists on disk, yet returns a handle whose duplicate() always fails with EMFILE. It also counts
 * start_child calls, so a test can check whether a start was attempted. FailingPollEnv starts a
 * real child but wraps it so that every poll_exit fails with EIO while the process id stays the
 * real one.
 */
#include "tests/research_server/launch_faults.hpp"

#include <cerrno>
#include <optional>

namespace servers {

namespace {

class UnduplicableFile : public platform::FileHandle {
 public:
  platform::Result<std::unique_ptr<platform::FileHandle>> duplicate() override {
    return platform::fail(platform::Error::system("Too many open files", EMFILE));
  }
};

class UnpollableChild : public platform::Child {
 public:
  explicit UnpollableChild(std::unique_ptr<platform::Child> real) : real_(std::move(real)) {}
  platform::Result<std::optional<platform::ExitStatus>> poll_exit() override {
    return platform::fail(platform::Error::system("Input/output error", EIO));
  }
  std::int64_t process_id() const override { return real_->process_id(); }

 private:
  std::unique_ptr<platform::Child> real_;
};

}  // namespace

platform::Result<std::unique_ptr<platform::FileHandle>> FailingDuplicateEnv::open_append_file(
    const std::string& path) {
  auto real = target().open_append_file(path);
  // A failed open is passed on unchanged, so only the duplicate step ever fails in the injected
  // way.
  if (!real) return real;
  return std::make_unique<UnduplicableFile>();
}

platform::Result<std::unique_ptr<platform::Child>> FailingDuplicateEnv::start_child(
    const platform::ChildSpec& spec, platform::FileHandle& out, platform::FileHandle& err) {
  ++started_;
  return target().start_child(spec, out, err);
}

platform::Result<std::unique_ptr<platform::Child>> FailingPollEnv::start_child(
    const platform::ChildSpec& spec, platform::FileHandle& out, platform::FileHandle& err) {
  auto real = target().start_child(spec, out, err);
  if (!real) return real;
  return std::make_unique<UnpollableChild>(std::move(*real));
}

}  // namespace servers
