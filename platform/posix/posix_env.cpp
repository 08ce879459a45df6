/*
 * Supplies the process-wide environment and its POSIX answers for arguments, variables, the
 * executable's folder, the current folder and known folders. Known folders come from $HOME (or the
 * passwd entry), the XDG variables and the user-dirs.dirs file. That file is read through the
 * environment's own read_whole_file.
 */
#include "platform/posix/posix_env.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/path_rules.hpp"
#include "platform/posix/file_descriptor.hpp"
#include "platform/posix/known_folders.hpp"

namespace platform {

Env& default_env() {
  // Never destroyed: threads that outlive main may still use it.
  static Env* const env = new posix::PosixEnv();
  return *env;
}

namespace posix {

namespace {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr) return {};
  return std::string(value);
}

std::optional<std::string> home_folder() {
  auto home = environment_variable("HOME");
  // An empty $HOME counts as unset; the passwd lookup then decides, and a failed lookup or a
  // missing entry gives no home.
  if (home && !home->empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return {};
  return std::string(found->pw_dir);
}

KnownFolderInputs known_folder_inputs() {
  return {home_folder(), environment_variable("XDG_DATA_HOME"),
          environment_variable("XDG_CONFIG_HOME")};
}

std::optional<std::string> documents_folder(Env& env, const KnownFolderInputs& inputs) {
  // Without a home there is no documents folder, even when user-dirs.dirs holds an absolute path.
  if (!inputs.home) return {};
  if (auto file = user_dirs_file(inputs)) {
    if (auto text = env.read_whole_file(*file)) {
      if (auto entry = user_dir_entry(*text, "DOCUMENTS", *inputs.home)) return entry;
    }
  }
  // Used when the file is missing or unreadable, or has no usable line.
  return posix_path::join(*inputs.home, "Documents");
}

std::string parent_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "/usr/bin/tool" gives "/usr/bin" and "/tool" gives "/".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::vector<std::string> PosixEnv::command_line_arguments() {
  return process_command_line();
}

std::optional<std::string> PosixEnv::read_environment_variable(std::string_view name) {
  return environment_variable(std::string(name).c_str());
}

Result<std::string> PosixEnv::executable_folder() {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
  if (length < 0) return fail(last_error());
  // readlink truncates without a NUL, so a result that fills the whole buffer may be cut and is
  // refused.
  if (static_cast<std::size_t>(length) >= target.size()) {
    return fail(Error::system(ENAMETOOLONG));
  }
  target.resize(static_cast<std::size_t>(length));
  return parent_folder(target);
}

Result<std::string> PosixEnv::current_folder() {
  std::string folder(PATH_MAX, '\0');
  // getcwd fails with ERANGE while the buffer is too small; the buffer doubles until the path
  // fits.
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return fail(last_error());
    folder.resize(folder.size() * 2);
  }
  // Trims the buffer to the path's terminating NUL.
  folder.resize(std::char_traits<char>::length(folder.data()));
  return folder;
}

std::optional<std::string> PosixEnv::known_folder(KnownFolder folder) {
  const KnownFolderInputs inputs = known_folder_inputs();
  switch (folder) {
    case KnownFolder::roaming_app_data:
    case KnownFolder::local_app_data:
      return data_home(inputs);
    case KnownFolder::documents:
      return documents_folder(*this, inputs);
  }
  // Reached only for a value outside the listed cases.
  return {};
}

}  // namespace posix

}  // namespace platform
