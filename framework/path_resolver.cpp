/*
 * Resolves the application's folders from the environment. Resources are the executable's folder,
 * data and logs are per-identifier subfolders of the roaming and local application-data folders,
 * and documents is the platform's own folder. Any folder the environment can't name becomes an
 * "unknown path" error.
 */
#include "framework/application.hpp"
#include "platform/path_rules.hpp"

namespace framework {

namespace {

platform::Error unknown_path() { return platform::Error::framework("unknown path"); }

}  // namespace

PathResolver::PathResolver(platform::Env& env, std::string identifier)
    : env_(env), identifier_(std::move(identifier)) {}

platform::Result<std::string> PathResolver::resource_folder() {
  auto folder = env_.executable_folder();
  if (!folder) return platform::fail(unknown_path());
  return folder;
}

platform::Result<std::string> PathResolver::data_folder() {
  auto base = env_.known_folder(platform::KnownFolder::roaming_app_data);
  if (!base) return platform::fail(unknown_path());
  return platform::native_path::join(*base, identifier_);
}

platform::Result<std::string> PathResolver::log_folder() {
  auto base = env_.known_folder(platform::KnownFolder::local_app_data);
  if (!base) return platform::fail(unknown_path());
  // A local base B gives B, then the identifier, then "logs", joined with the platform's
  // separator.
  return platform::native_path::join(platform::native_path::join(*base, identifier_), "logs");
}

platform::Result<std::string> PathResolver::documents_folder() {
  auto folder = env_.known_folder(platform::KnownFolder::documents);
  if (!folder) return platform::fail(unknown_path());
  return *folder;
}

}  // namespace framework
