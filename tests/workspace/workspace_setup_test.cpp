/*
 * Tests that preparing an installed workspace runs the bundled Python on workspace_setup.py with a
 * fixed argument list and the shell's own environment, then syncs the app files into the workspace
 * only when the script succeeds. The fixture installs a runtime, a one-file release manifest and
 * that file, and each test supplies a script body that is appended to a recorder. The recorder
 * writes argv, working folder, standard input and a marker variable to seen.json. Failures must
 * carry the script's whole standard error after a fixed prefix.
 */
#include "src/workspace_setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/workspace/workspace_test_support.hpp"

namespace {

using namespace workspace_testing;
using testing::ElementsAre;

// Records what the script saw, then does what the test asks for.
const char* RECORDING_SCRIPT = R"(import json, os, sys
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "seen.json"), "w") as out:
    json.dump({"argv": sys.argv, "cwd": os.getcwd(), "stdin": sys.stdin.read(),
               "marker": os.environ.get("WORKSPACE_SETUP_TEST_MARKER")}, out)
)";

class WorkspaceSetup : public testing::Test {
 protected:
  WorkspaceSetup() {
    install_python(root.path() / "install/python/python.exe");
    write_bytes(root.path() / "install/app/release-manifest.json", R"({"files":{"index.html":1}})");
    write_bytes(root.path() / "install/app/index.html", "<html>");
    setup.resource_folder = root / "install";
    setup.installed_runtime = root / "install/python/python.exe";
    setup.workspace = root / "ws";
  }

  // The body follows the recording block at module level, so seen.json is written and closed
  // before the test's own statements run, even ones that exit or kill the process.
  void script(const std::string& body) {
    write_bytes(root.path() / "install/app/workspace_setup.py", RECORDING_SCRIPT + body);
  }
  nlohmann::json seen() const {
    // Holds data only after prepare() has run the script.
    return nlohmann::json::parse(read_bytes(root.path() / "install/app/seen.json").value());
  }
  platform::Status prepare() { return shell::prepare_installed_workspace(env, setup); }
  // index.html is the one file the fixture's manifest lists, so its presence in the workspace
  // shows the sync ran.
  bool synced() const { return fs::exists(root.path() / "ws/index.html"); }

  TemporaryFolder root;
  TestEnv env;
  shell::WorkspaceSetup setup;
};

// Five arguments means script path, --root, workspace, --edition, standard, with nothing else
// added.
TEST_F(WorkspaceSetup, StandardEditionGetsFiveArgumentsThenTheSyncRuns) {
  script("");
  ASSERT_EQ(setenv("WORKSPACE_SETUP_TEST_MARKER", "inherited", 1), 0);

  ASSERT_TRUE(prepare());

  EXPECT_THAT(seen()["argv"], ElementsAre(root / "install/app/workspace_setup.py", "--root",
                                          root / "ws", "--edition", "standard"));
  ASSERT_EQ(env.children.size(), 1u);
  EXPECT_EQ(env.children[0].program, root / "install/python/python.exe");
  EXPECT_EQ(env.children[0].arguments.size(), 5u);
  EXPECT_EQ(env.children[0].creation_flags, platform::CREATE_NO_WINDOW);
  // No working folder of its own, the shell's environment, an empty standard input.
  EXPECT_EQ(env.children[0].working_folder, std::nullopt);
  EXPECT_TRUE(env.children[0].environment_additions.empty());
  // With no working folder set, the child starts in this test process's current folder.
  EXPECT_EQ(seen()["cwd"], fs::current_path().string());
  // The marker is set in this process just before prepare(), so seeing it in the child proves the
  // environment is inherited rather than rebuilt.
  EXPECT_EQ(seen()["marker"], "inherited");
  EXPECT_EQ(seen()["stdin"], "");
  EXPECT_TRUE(synced());
}

// Research adds --pack with install/research-library.zip; the path is passed without checking that
// the file exists, and nothing creates it.
TEST_F(WorkspaceSetup, ResearchEditionAlsoGetsThePackEvenWhenItIsMissing) {
  script("");
  setup.edition = shell::Edition::research;

  ASSERT_TRUE(prepare());

  EXPECT_THAT(seen()["argv"], ElementsAre(root / "install/app/workspace_setup.py", "--root",
                                          root / "ws", "--edition", "research", "--pack",
                                          root / "install/research-library.zip"));
  EXPECT_FALSE(fs::exists(root.path() / "install/research-library.zip"));
}

// With root as the current folder, the relative workspace is passed to the script unchanged, and
// the sync resolves it to root/relative/ws.
TEST_F(WorkspaceSetup, RelativeWorkspaceReachesTheScriptAndTheSyncAsGiven) {
  script("");
  ScopedCurrentFolder current(root.path());
  setup.workspace = "relative/ws";

  ASSERT_TRUE(prepare());

  EXPECT_EQ(seen()["argv"][2], "relative/ws");
  EXPECT_TRUE(fs::exists(root.path() / "relative/ws/index.html"));
}

// The name becomes the generated test name, and PrintTo shows it in failure output.
struct ScriptCase {
  std::string name;
  std::string body;
  std::optional<std::string> message;  // nothing: success
  friend void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }
};

class SetupScriptOutcome : public WorkspaceSetup, public testing::WithParamInterface<ScriptCase> {};

// A failing case must also leave the workspace unsynced, which shows the sync runs only after the
// script succeeds.
TEST_P(SetupScriptOutcome, FailsWithItsWholeStandardError) {
  script(GetParam().body);

  auto result = prepare();

  if (!GetParam().message) {
    EXPECT_TRUE(result) << result.error().display();
    EXPECT_TRUE(synced());
    return;
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), platform::ErrorKind::message);
  EXPECT_EQ(result.error().display(), *GetParam().message);
  EXPECT_FALSE(synced());
}

// Standard error on success is ignored, standard output never reaches the message, leading spaces
// and a trailing CR LF are kept, invalid bytes are replaced, and a kill by signal counts as
// failure with what was written before it.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SetupScriptOutcome,
    testing::Values(ScriptCase{"success_with_standard_error",
                               "sys.stderr.write('warning: slow disk\\n'); print('done')",
                               std::nullopt},
                    ScriptCase{"exit_2_without_output", "sys.exit(2)", "Workspace setup failed: "},
                    ScriptCase{"output_only_on_standard_output", "print('out'); sys.exit(1)",
                               "Workspace setup failed: "},
                    ScriptCase{"trailing_line_break_kept",
                               "sys.stderr.write('  cannot create\\r\\n'); sys.exit(1)",
                               "Workspace setup failed:   cannot create\r\n"},
                    ScriptCase{"invalid_bytes_shown_as_replacement",
                               "sys.stderr.buffer.write(b'bad \\xff\\xe2\\x82 end'); sys.exit(3)",
                               "Workspace setup failed: bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
                    ScriptCase{"ended_by_a_signal",
                               "import signal\nsys.stderr.write('dying'); sys.stderr.flush()\n"
                               "os.kill(os.getpid(), signal.SIGKILL)",
                               "Workspace setup failed: dying"},
                    ScriptCase{"exit_255", "os._exit(255)", "Workspace setup failed: "}),
    [](const auto& info) { return info.param.name; });

TEST_F(WorkspaceSetup, ScriptWritingMegabytesToBothStreamsDoesNotStall) {
  // Interleaved, so a reader that drains one stream to its end first would block the script.
  script(
      "chunk = b'e' * 65536\n"
      "for _ in range(160):\n"
      "    sys.stdout.buffer.write(b'o' * 65536); sys.stdout.flush()\n"
      "    sys.stderr.buffer.write(chunk); sys.stderr.flush()\n"
      "sys.exit(1)\n");

  auto result = prepare();

  ASSERT_FALSE(result);
  const std::string prefix = "Workspace setup failed: ";
  // 160 chunks of 65536 bytes give 10485760 bytes, plus the 24-byte prefix, for 10485784 in all.
  EXPECT_EQ(result.error().text().size(), prefix.size() + 160 * 65536);
  // Only 'e' bytes follow the prefix, so none of the standard output leaked into the message.
  EXPECT_EQ(result.error().text().find_first_not_of('e', prefix.size()), std::string::npos);
}

}  // namespace
