// A path or child argument that holds a NUL byte names nothing: the host's operations refuse it
// instead of acting on the text before the NUL ("ws/a\0.html" is not "ws/a").

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/env.hpp"
#include "tests/bad_input/tree_state.hpp"
#include "tests/workspace/workspace_test_support.hpp"

namespace {

using namespace std::string_literals;
using test_support::TemporaryFolder;
using test_support::write_bytes;

// One parameter row: the name titles the generated test and is what `PrintTo` prints, and the
// operation runs against a fresh folder.
struct NulCase {
  std::string name;
  // Runs the operation in the folder (which holds the file "a" and the folder "sub"), with
  // `nul` a path that reads "a" or "sub" up to its NUL byte; gives its status.
  std::function<platform::Status(platform::Env& env, const std::string& folder)> operation;
  // Lets gtest print a failing case by its name instead of dumping the bytes of the struct and its
  // `std::function`.
  friend void PrintTo(const NulCase& c, std::ostream* os) { *os << c.name; }
};

// Turns any result with a bool test and `error()` into a `Status`. A success becomes an empty
// status, which fails the `ASSERT_FALSE` in the test. A failure keeps its error so the test can
// compare it with EINVAL.
platform::Status from_result(const auto& result) {
  if (result) return {};
  return platform::fail(result.error());
}

// For queries that only answer yes or no. A true answer means the host found something, for
// example by reading "a\0.html" as the existing "a". That answer becomes a message error, which
// fails the EINVAL comparison and shows why. False cannot say why it failed, so it is taken as the
// expected EINVAL refusal.
platform::Status from_bool(bool holds) {
  if (holds) return platform::fail(platform::Error::message("held for a path with a NUL byte"));
  return platform::fail(platform::Error::system(EINVAL));
}

// A child that succeeds whatever it is given. If a case's NUL-bearing field were cut at the NUL
// instead of refused, the run would exit with success and `from_result` would report it.
platform::ChildSpec true_child() {
  platform::ChildSpec spec;
  spec.program = "/bin/true";
  return spec;
}

class NulBytePath : public testing::TestWithParam<NulCase> {};

// The folder holds "a" and "sub/inner", so in every case the text before the NUL names an entry
// that really exists.
TEST_P(NulBytePath, IsRefusedAndNothingChanges) {
  TemporaryFolder folder;
  write_bytes(folder.path() / "a", "content of a");
  write_bytes(folder.path() / "sub/inner", "content of inner");
  // The snapshot is taken after the files are written, so only what the operation does can make
  // the two states differ. It also records inodes and times, so even a touch or a rewrite with the
  // same bytes is caught.
  const bad_input::TreeState before = bad_input::tree_state(folder.path());

  // Runs on the real host environment, so the refusal must come from the host's own checks and not
  // from a test double.
  auto status = GetParam().operation(platform::default_env(), folder.path().string());

  // ASSERT stops the test here, so that `status.error()` is never read from a successful status.
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), platform::Error::system(EINVAL)) << status.error().display();
  // Any copy, rename, removal, write or created folder made through the truncated name changes an
  // entry or a folder's name list, and the states then differ.
  EXPECT_EQ(bad_input::tree_state(folder.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Operations, NulBytePath,
                         testing::
                             Values(
                                 NulCase{"path_exists",
                                         [](platform::Env& env, const std::string& f) {
                                           // The `s` suffix matters: a plain literal would end at
                                           // the NUL and give "/a", which exists. With `s` the
                                           // string keeps the NUL and ".html".
                                           return from_bool(env.path_exists(f + "/a\0.html"s));
                                         }},
                                 NulCase{"is_existing_file",
                                         [](platform::Env& env, const std::string& f) {
                                           return from_bool(env.is_existing_file(f + "/a\0.html"s));
                                         }},
                                 NulCase{"file_kind",
                                         [](platform::Env& env, const std::string& f) {
                                           return from_result(env.file_kind(
                                               f + "/a\0.html"s, platform::Links::not_followed));
                                         }},
                                 NulCase{"read_whole_file",
                                         [](platform::Env& env, const std::string& f) {
                                           return from_result(
                                               env.read_whole_file(f + "/a\0.html"s));
                                         }},
                                 NulCase{"open_for_reading",
                                         [](platform::Env& env, const std::string& f) {
                                           return from_result(
                                               env.open_for_reading(f + "/a\0.html"s));
                                         }},
                                 NulCase{"write_file",
                                         [](platform::Env& env, const std::string& f) {
                                           return env.write_file(f + "/a\0.html"s, "replaced");
                                         }},
                                 NulCase{"create_folder_tree",
                                         [](platform::Env& env, const std::string& f) {
                                           // Cut at the NUL this would create the folder "new";
                                           // the text after the NUL shows that the whole string is
                                           // not a usable path either.
                                           return env.create_folder_tree(f + "/new\0/../x"s);
                                         }},
                                 NulCase{"list_folder",
                                         [](platform::Env& env, const std::string& f) {
                                           // "sub" exists and holds "inner", so a host that
                                           // stopped at the NUL would list it and succeed.
                                           return from_result(env.list_folder(f + "/sub\0/.."s));
                                         }},
                                 NulCase{"copy_file_onto",
                                         [](platform::Env& env, const std::string& f) {
                                           // The source is valid. A copy onto the truncated "a"
                                           // would replace its bytes with those of "inner", and
                                           // the tree check would see it.
                                           return env.copy_file(f + "/sub/inner", f + "/a\0.html"s,
                                                                platform::Flush::no);
                                         }},
                                 NulCase{"copy_file_from",
                                         [](platform::Env& env, const std::string& f) {
                                           // The truncated source "a" exists, so a copy would
                                           // succeed and create "copy".
                                           return env.copy_file(f + "/a\0.html"s, f + "/copy",
                                                                platform::Flush::no);
                                         }},
                                 NulCase{"rename_path_from",
                                         [](platform::Env& env, const std::string& f) {
                                           return env.rename_path(f + "/a\0.html"s, f + "/moved");
                                         }},
                                 NulCase{"rename_path_onto",
                                         [](platform::Env& env, const std::string& f) {
                                           // Renaming onto the truncated "a" would replace "a" and
                                           // remove "sub/inner".
                                           return env.rename_path(f + "/sub/inner",
                                                                  f + "/a\0.html"s);
                                         }},
                                 NulCase{"rename_path_if_absent_from",
                                         [](platform::Env& env, const std::string& f) {
                                           return from_result(env.rename_path_if_absent(
                                               f + "/a\0.html"s, f + "/moved"));
                                         }},
                                 NulCase{"rename_path_if_absent_onto",
                                         [](platform::Env& env, const std::string& f) {
                                           // "b" does not exist, so a rename to the truncated name
                                           // would succeed despite the absence check; that is why
                                           // this case uses "b" and not "a".
                                           return from_result(env.rename_path_if_absent(
                                               f + "/sub/inner", f + "/b\0.html"s));
                                         }},
                                 NulCase{"remove_partial_copy",
                                         [](platform::Env& env, const std::string& f) {
                                           // On the truncated name this would remove the existing
                                           // file "a".
                                           return from_result(
                                               env.remove_partial_copy(f + "/a\0.html"s));
                                         }},
                                 NulCase{"canonicalize_path",
                                         [](platform::Env& env, const std::string& f) {
                                           return from_result(
                                               env.canonicalize_path(f + "/sub\0/.."s));
                                         }},
                                 NulCase{"open_append_file",
                                         [](platform::Env& env, const std::string& f) {
                                           // Cut at the NUL this would open the existing "a" for
                                           // appending.
                                           return from_result(
                                               env.open_append_file(f + "/a\0.log"s));
                                         }},
                                 NulCase{"child_argument",
                                         [](platform::Env& env, const std::string& f) {
                                           platform::ChildSpec spec = true_child();
                                           // Exec arguments are NUL-terminated strings, so the
                                           // child would receive only the text before the NUL, and
                                           // `/bin/true` would still succeed; the host itself has
                                           // to refuse.
                                           spec.arguments = {"--root", f + "/sub\0/../x"s};
                                           return from_result(env.run_child_to_completion(spec));
                                         }},
                                 NulCase{"child_program",
                                         [](platform::Env& env, const std::string&) {
                                           platform::ChildSpec spec = true_child();
                                           // Cut at the NUL this is just "/bin/true", which runs
                                           // and exits with success.
                                           spec.program = "/bin/true\0 --ignored"s;
                                           return from_result(env.run_child_to_completion(spec));
                                         }},
                                 NulCase{"child_working_folder",
                                         [](platform::Env& env, const std::string& f) {
                                           platform::ChildSpec spec = true_child();
                                           // The truncated "sub" exists, so a child started there
                                           // would succeed.
                                           spec.working_folder = f + "/sub\0/.."s;
                                           return from_result(env.run_child_to_completion(spec));
                                         }},
                                 NulCase{"child_environment_value",
                                         [](platform::Env& env, const std::string& f) {
                                           platform::ChildSpec spec = true_child();
                                           // An environment entry is also a NUL-terminated string,
                                           // so the value would arrive cut to the existing "sub"
                                           // folder.
                                           spec.environment_additions = {
                                               {"MIRELTON_WORKSPACE", f + "/sub\0/.."s}};
                                           return from_result(env.run_child_to_completion(spec));
                                         }}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
