#include "platform/windows/win32.hpp"
// process.h after windows.h: _beginthreadex starts the C runtime's per-thread state too.
#include <process.h>

#include <exception>

#include "platform/fatal.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/windows_env.hpp"

namespace platform::windows {

namespace {

// FILETIME counts 100 ns steps from 1601-01-01; this many of them lie before 1970-01-01.
constexpr std::int64_t steps_1601_to_1970 = 116444736000000000;

std::int64_t performance_frequency() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value.QuadPart;
  }();
  return frequency;
}

// The thread description calls (Windows 10 1607 and later) are not declared by every mingw-w64,
// so they are looked up at run time; without them the name serves the fatal-error reports only.
using SetThreadDescriptionCall = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionCall set_thread_description() {
  static const auto call = [] {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel32 ? GetProcAddress(kernel32, "SetThreadDescription") : nullptr;
    // Through void(*)(): the one function type that casts to another without a warning.
    return reinterpret_cast<SetThreadDescriptionCall>(reinterpret_cast<void (*)()>(found));
  }();
  return call;
}

// Names the calling thread for debuggers and crash reports; silently nothing when unsupported.
void describe_current_thread(const std::string& name) {
  const auto call = set_thread_description();
  if (!call) return;
  if (const auto wide = to_wide(name)) call(GetCurrentThread(), wide->c_str());
}

struct ThreadStart {
  std::optional<std::string> name;
  std::function<void()> body;
};

unsigned __stdcall run_thread(void* parameter) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
  if (start->name) {
    set_current_thread_name(*start->name);
    describe_current_thread(*start->name);
  }
  try {
    start->body();
  } catch (const std::exception& error) {
    fatal_error(error.what());
  } catch (...) {
    fatal_error("unknown exception");
  }
  return 0;
}

class WindowsThread final : public Thread {
 public:
  explicit WindowsThread(UniqueHandle handle) : handle_(std::move(handle)) {}
  void join() override {
    if (!handle_.valid()) return;
    WaitForSingleObject(handle_.get(), INFINITE);
    handle_.reset();
  }
  // The thread runs on; only our handle goes.
  void detach() override { handle_.reset(); }

 private:
  UniqueHandle handle_;
};

}  // namespace

MonotonicTime WindowsEnv::monotonic_now() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const std::int64_t frequency = performance_frequency();
  // Whole seconds and the rest apart, so that the product cannot overflow.
  const std::int64_t seconds = counter.QuadPart / frequency;
  const std::int64_t rest = counter.QuadPart % frequency;
  return MonotonicTime(seconds * 1000000000 + rest * 1000000000 / frequency);
}

void WindowsEnv::sleep_for(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  // Rounded up: a sleep never ends before the duration has passed.
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  Sleep(static_cast<DWORD>(std::min<std::int64_t>(milliseconds, INFINITE - 1)));
}

std::int64_t WindowsEnv::unix_time_now_nanoseconds() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const std::int64_t steps = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return (steps - steps_1601_to_1970) * 100;
}

Result<std::unique_ptr<Thread>> WindowsEnv::spawn_thread(ThreadOptions options,
                                                         std::function<void()> body) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(options.name), std::move(body)});
  const unsigned stack = static_cast<unsigned>(options.stack_size.value_or(0));
  const unsigned flags = options.stack_size ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
  const auto handle = _beginthreadex(nullptr, stack, run_thread, start.get(), flags, nullptr);
  if (handle == 0) return fail(Error::system(static_cast<int>(GetLastError())));
  start.release();  // the thread owns it now
  return std::make_unique<WindowsThread>(UniqueHandle(reinterpret_cast<HANDLE>(handle)));
}

}  // namespace platform::windows
