/*
 * Starts Windows child processes for WindowsEnv. run_child_to_completion gives the child NUL as
 * input and fresh pipes for output and error, drains both while it runs, then returns the exit
 * code with all the text. start_child passes inheritable copies of the caller's handles and
 * returns a WindowsChild to poll. Both go through create_process, which converts program,
 * arguments, folder and environment to UTF-16 and builds the command line. It then limits
 * inheritance to the distinct non-null standard handles through a handle-list attribute.
 */
#include <algorithm>
#include <thread>

#include "platform/windows/command_line.hpp"
#include "platform/windows/environment_block.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/windows_env.hpp"

namespace platform::windows {

namespace {

// A null entry stays null in STARTUPINFO and is left out of the inherited list.
struct StandardHandles {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// A handle of this process that the next child may inherit; the caller closes it.
Result<UniqueHandle> inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  const HANDLE process = GetCurrentProcess();
  // The copy gets the same access and the inherit flag, while the original handle keeps its own
  // flags.
  if (!DuplicateHandle(process, handle, process, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return fail(last_error());
  }
  return UniqueHandle(copy);
}

// A null security descriptor means default security. Only the inherit flag differs.
SECURITY_ATTRIBUTES inheritable() {
  return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

Result<UniqueHandle> open_null_input() {
  SECURITY_ATTRIBUTES attributes = inheritable();
  // Opened for reading and sharing both read and write, so other users of NUL are not blocked.
  UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null_device.valid()) return fail(last_error());
  return null_device;
}

struct Pipe {
  UniqueHandle read;   // the shell's end
  UniqueHandle write;  // the child's end, inheritable
};

Result<Pipe> create_pipe() {
  SECURITY_ATTRIBUTES attributes = inheritable();
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &attributes, 0)) return fail(last_error());
  // Wrapped before the next call, so a failure below still closes both ends.
  Pipe pipe{UniqueHandle(read), UniqueHandle(write)};
  // Only the write end may reach a child. The read end stays with this process.
  if (!SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0)) return fail(last_error());
  return pipe;
}

// Exactly these handles are inherited, whatever else is inheritable at that moment.
class InheritedHandleList {
 public:
  static Result<InheritedHandleList> create(std::vector<HANDLE> handles) {
    InheritedHandleList list;
    list.handles_ = std::move(handles);
    SIZE_T size = 0;
    // This first call only asks for the required size into size; its return value is ignored.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    list.storage_.resize(size);
    auto* const attributes = list.attributes();
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return fail(last_error());
    list.initialised_ = true;
    // An empty list adds no attribute at all.
    if (!list.handles_.empty() &&
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   list.handles_.data(), list.handles_.size() * sizeof(HANDLE),
                                   nullptr, nullptr)) {
      return fail(last_error());
    }
    return list;
  }
  // Moving the vectors keeps their buffers, so the attribute list, which points into handles_'s
  // data, still refers to live memory. initialised_ moves too, so only one destructor deletes the
  // list.
  InheritedHandleList(InheritedHandleList&& other) noexcept
      : storage_(std::move(other.storage_)),
        handles_(std::move(other.handles_)),
        initialised_(std::exchange(other.initialised_, false)) {}
  InheritedHandleList& operator=(InheritedHandleList&&) = delete;
  ~InheritedHandleList() {
    if (initialised_) DeleteProcThreadAttributeList(attributes());
  }
  LPPROC_THREAD_ATTRIBUTE_LIST attributes() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  InheritedHandleList() = default;
  std::vector<unsigned char> storage_;
  std::vector<HANDLE> handles_;
  bool initialised_ = false;
};

struct CreatedProcess {
  UniqueHandle process;
  DWORD process_id = 0;
};

Result<std::vector<std::wstring>> wide_arguments(const std::vector<std::string>& arguments) {
  std::vector<std::wstring> wide;
  for (const std::string& argument : arguments) {
    auto converted = to_wide(argument);
    if (!converted) return fail(converted.error());
    wide.push_back(std::move(*converted));
  }
  return wide;
}

Result<std::wstring> environment_for(const ChildSpec& spec) {
  std::vector<std::pair<std::wstring, std::wstring>> additions;
  for (const auto& [name, value] : spec.environment_additions) {
    auto wide_name = to_wide(name);
    if (!wide_name) return fail(wide_name.error());
    auto wide_value = to_wide(value);
    if (!wide_value) return fail(wide_value.error());
    additions.emplace_back(std::move(*wide_name), std::move(*wide_value));
  }
  // The UTF-16 additions are passed with the current environment's entries to
  // build_environment_block.
  return build_environment_block(current_environment_entries(), additions);
}

Result<CreatedProcess> create_process(const ChildSpec& spec, const StandardHandles& standard) {
  const auto program = to_wide(spec.program);
  if (!program) return fail(program.error());
  const auto arguments = wide_arguments(spec.arguments);
  if (!arguments) return fail(arguments.error());
  std::wstring command_line = build_command_line(*program, *arguments);
  std::optional<std::wstring> working_folder;
  if (spec.working_folder) {
    auto folder = to_wide(*spec.working_folder);
    if (!folder) return fail(folder.error());
    working_folder = std::move(*folder);
  }
  std::optional<std::wstring> environment;
  // Without additions the environment stays empty and the child gets the shell's own.
  if (!spec.environment_additions.empty()) {
    auto block = environment_for(spec);
    if (!block) return fail(block.error());
    environment = std::move(*block);
  }

  std::vector<HANDLE> handles;
  for (HANDLE handle : {standard.input, standard.output, standard.error}) {
    // Example: when output and error are the same handle, it is listed once.
    if (handle != nullptr && std::find(handles.begin(), handles.end(), handle) == handles.end()) {
      handles.push_back(handle);
    }
  }
  auto inherited = InheritedHandleList::create(handles);
  if (!inherited) return fail(inherited.error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = standard.input;
  startup.StartupInfo.hStdOutput = standard.output;
  startup.StartupInfo.hStdError = standard.error;
  startup.lpAttributeList = inherited->attributes();

  // EXTENDED_STARTUPINFO_PRESENT makes CreateProcessW read lpAttributeList.
  // CREATE_UNICODE_ENVIRONMENT marks the block as UTF-16.
  DWORD flags = spec.creation_flags | EXTENDED_STARTUPINFO_PRESENT;
  if (environment) flags |= CREATE_UNICODE_ENVIRONMENT;
  PROCESS_INFORMATION created{};
  // The program is passed as the application name, so no search path is used. The command line
  // buffer must be writable, hence data(). Inheritance must be TRUE for the handle list to apply.
  if (!CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                      environment ? environment->data() : nullptr,
                      working_folder ? working_folder->c_str() : nullptr, &startup.StartupInfo,
                      &created)) {
    return fail(last_error());
  }
  // The primary thread handle is not needed and is closed at once.
  CloseHandle(created.hThread);
  return CreatedProcess{UniqueHandle(created.hProcess), created.dwProcessId};
}

// A wait of 0 polls, while INFINITE blocks. An empty optional means the process is still running.
Result<std::optional<ExitStatus>> exit_status_of(HANDLE process, DWORD wait_milliseconds) {
  const DWORD waited = WaitForSingleObject(process, wait_milliseconds);
  if (waited == WAIT_TIMEOUT) return std::optional<ExitStatus>();
  if (waited != WAIT_OBJECT_0) return fail(last_error());
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return fail(last_error());
  return std::optional<ExitStatus>(ExitStatus{ExitStatus::Kind::exited, code});
}

// Everything until the writer closes its end.
Result<std::string> read_to_end(HANDLE pipe) {
  std::string data;
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &read, nullptr)) {
      // ERROR_BROKEN_PIPE is the normal end, once every write end is closed.
      if (GetLastError() == ERROR_BROKEN_PIPE) return data;
      return fail(last_error());
    }
    data.append(buffer, read);
  }
}

// Keeps the process handle open for its own lifetime so poll_exit can query it.
class WindowsChild final : public Child {
 public:
  explicit WindowsChild(CreatedProcess process) : process_(std::move(process)) {}
  Result<std::optional<ExitStatus>> poll_exit() override {
    return exit_status_of(process_.process.get(), 0);
  }
  std::int64_t process_id() const override { return process_.process_id; }

 private:
  CreatedProcess process_;
};

}  // namespace

Result<CompletedChild> WindowsEnv::run_child_to_completion(const ChildSpec& spec) {
  auto input = open_null_input();
  if (!input) return fail(input.error());
  auto output = create_pipe();
  if (!output) return fail(output.error());
  auto error = create_pipe();
  if (!error) return fail(error.error());
  auto process = create_process(spec, {input->get(), output->write.get(), error->write.get()});
  // The child holds its own copies; ours would keep the pipes from ever ending.
  input->reset();
  output->write.reset();
  error->write.reset();
  if (!process) return fail(process.error());

  // Both pipes are drained at once, so a child that fills one cannot stall.
  Result<std::string> error_text;
  // Error text is read on a second thread and output on this one. The join comes before error_text
  // is used, and the lambda's references stay valid until then.
  std::thread error_reader([&] { error_text = read_to_end(error->read.get()); });
  Result<std::string> output_text = read_to_end(output->read.get());
  error_reader.join();
  // The wait comes only after both pipes ended. Its error is reported before either read error.
  const auto status = exit_status_of(process->process.get(), INFINITE);
  if (!status) return fail(status.error());
  if (!output_text) return fail(output_text.error());
  if (!error_text) return fail(error_text.error());
  return CompletedChild{**status, std::move(*output_text), std::move(*error_text)};
}

Result<std::unique_ptr<Child>> WindowsEnv::start_child(const ChildSpec& spec,
                                                       FileHandle& standard_output,
                                                       FileHandle& standard_error) {
  const HANDLE output_handle = native_handle(standard_output);
  const HANDLE error_handle = native_handle(standard_error);
  // A null native handle is rejected with ERROR_INVALID_HANDLE before anything is created.
  if (output_handle == nullptr || error_handle == nullptr) {
    return fail(Error::system(ERROR_INVALID_HANDLE));
  }
  // The inheritable copies close when this function returns, after the child has been given its
  // own.
  auto output = inheritable_copy(output_handle);
  if (!output) return fail(output.error());
  auto error = inheritable_copy(error_handle);
  if (!error) return fail(error.error());
  // The shell's own standard input is passed on when it has one that can be passed.
  UniqueHandle input;
  const HANDLE own_input = GetStdHandle(STD_INPUT_HANDLE);
  if (own_input != nullptr && own_input != INVALID_HANDLE_VALUE) {
    // A failed copy is ignored, so input stays null and the child gets no standard input.
    if (auto copy = inheritable_copy(own_input)) input = std::move(*copy);
  }
  auto process = create_process(spec, {input.get(), output->get(), error->get()});
  if (!process) return fail(process.error());
  return std::make_unique<WindowsChild>(std::move(*process));
}

}  // namespace platform::windows
