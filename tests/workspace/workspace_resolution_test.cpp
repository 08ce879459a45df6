/*
 * Exercises prepare_backend_launch, which chooses the workspace root, the Python runtime and the
 * build id for the research server. The BackendLaunch fixture builds a fake environment in a
 * temporary folder: an install folder, known folders for roaming data, local data and Documents,
 * and arguments with "{root}" expanded to that folder. Development workspaces carry their own
 * .venv runtime. make_installed adds a bundled runtime, a setup script that logs its arguments to
 * runs.json, and a manifest listing index.html. With these in place the launch runs the script and
 * copies app files into the workspace. The tables cover the order among option, variable and
 * remembered file, editions with config folders, and folder look-ups that fail.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/backend_preparation.hpp"
#include "tests/workspace/workspace_test_support.hpp"

namespace {

using namespace workspace_testing;
using platform::KnownFolder;
using testing::IsEmpty;

// Passed to PathResolver; the remembered file sits under the roaming data folder in a subfolder of
// this name, as remembered_file shows.
const char* IDENTIFIER = "com.halvernworks.beta";

// Appends each run's arguments to runs.json beside it.
const char* SETUP_SCRIPT = R"(import json, os, sys
log = os.path.join(os.path.dirname(os.path.abspath(__file__)), "runs.json")
runs = json.load(open(log)) if os.path.exists(log) else []
runs.append(sys.argv[1:])
json.dump(runs, open(log, "w"))
)";

// Replaces "{root}" with the test's folder.
std::string expand(std::string text, const std::string& root) {
  // Each pass finds the first remaining marker and replaces its 6 characters, so "{root}ws1" with
  // root "/t/" becomes "/t/ws1"; text without the marker comes back unchanged.
  for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) {
    text.replace(at, 6, root);
  }
  return text;
}

class BackendLaunch : public testing::Test {
 protected:
  // Only install and Documents are created here; cwd is made by make_workspace("cwd") or by the
  // test itself, and the data folder is never created, so tests can check that a launch did not
  // create it.
  BackendLaunch() : cwd(root.path() / "cwd") {
    fs::create_directories(root.path() / "install");
    fs::create_directories(root.path() / "Documents");
    env.executable = root / "install";
    env.folders = {{KnownFolder::roaming_app_data, root / "data"},
                   {KnownFolder::local_app_data, root / "local"},
                   {KnownFolder::documents, root / "Documents"}};
  }

  // The manifest gives build id r1 and lists index.html, whose "<html>" content the sync is
  // expected to copy into the workspace.
  void make_installed() {
    install_python(root.path() / "install/python/python.exe");
    write_bytes(root.path() / "install/app/workspace_setup.py", SETUP_SCRIPT);
    write_bytes(root.path() / "install/app/release-manifest.json",
                R"({"buildId":"r1","files":{"index.html":{}}})");
    write_bytes(root.path() / "install/app/index.html", "<html>");
  }
  // A development workspace with a runtime of its own.
  void make_workspace(const std::string& relative) {
    // The runtime under .venv/Scripts marks the folder as a development workspace; runtime_path is
    // expected to be this file under the canonical root.
    install_python(root.path() / relative / ".venv/Scripts/python.exe");
  }
  // root / "" carries a trailing separator, so "{root}ws1" joins without adding one.
  void argument(const std::string& text) { env.arguments.push_back(expand(text, root / "")); }

  // A fresh PathResolver is built on each call, so arguments added or popped between launches take
  // effect on the next one.
  platform::Result<shell::ResearchServerLaunch> launch() {
    framework::PathResolver paths(env, IDENTIFIER);
    return shell::prepare_backend_launch(env, paths);
  }
  std::string canonical(const std::string& relative) const {
    return fs::canonical(root.path() / relative).string();
  }
  fs::path remembered_file() const {
    return root.path() / "data" / IDENTIFIER / "workspace-path.txt";
  }
  // Yields an empty array when the script never ran, so size() counts runs.
  nlohmann::json setup_runs() const {
    auto runs = read_bytes(root.path() / "install/app/runs.json");
    return runs ? nlohmann::json::parse(*runs) : nlohmann::json::array();
  }

  TemporaryFolder root;
  fs::path cwd;
  TestEnv env;
};

// nullopt in remembered_after means the remembered file must not exist after the launch.
struct ChoiceCase {
  std::string name;
  std::vector<std::string> arguments;
  std::optional<std::string> variable;
  std::optional<std::string> remembered;  // the file's bytes before the start
  std::optional<std::string> workspace;   // relative to the test folder; nothing: step fails
  std::optional<std::string> remembered_after;
  friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class DevelopmentWorkspaceChoice : public BackendLaunch,
                                   public testing::WithParamInterface<ChoiceCase> {};

TEST_P(DevelopmentWorkspaceChoice, PicksOverrideThenRememberedThenCurrentFolder) {
  const ChoiceCase& c = GetParam();
  // The folders under cwd with a byte-order mark or quotes in their names let cases show that
  // those bytes in the remembered file stay part of a relative path resolved against cwd.
  for (const char* folder : {"cwd", "ws1", "ws2", "cwd/\xEF\xBB\xBFws", "cwd/\"ws\""}) {
    make_workspace(folder);
  }
  ScopedCurrentFolder current(cwd);
  for (const std::string& text : c.arguments) argument(text);
  if (c.variable) env.variables["MIRELTON_WORKSPACE"] = expand(*c.variable, root / "");
  if (c.remembered) write_bytes(remembered_file(), expand(*c.remembered, root / ""));

  auto result = launch();

  // Both values are compared with the canonical folder, so inputs such as "../ws1" must come back
  // fully resolved.
  if (c.workspace) {
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->workspace_root, canonical(*c.workspace));
    EXPECT_EQ(result->runtime_path, canonical(*c.workspace) + "/.venv/Scripts/python.exe");
  } else {
    // The failing cases are an empty option, variable or file and a missing folder, none of which
    // gives a usable workspace.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), platform::ErrorKind::system);
  }
  // Checked in every case: an override is written back byte for byte as given (for example
  // "../ws1", unresolved), while a remembered file that was read stays untouched, blanks included.
  auto after = read_bytes(remembered_file());
  EXPECT_EQ(after, c.remembered_after ? std::optional(expand(*c.remembered_after, root / ""))
                                      : std::nullopt);
}

// Worked examples: "--workspace=" beside a variable still wins, truncates the remembered file to
// "" and fails; "--workspace" followed by a separate argument is not the option, so the variable's
// ws2 is used. Invalid UTF-8 in the file makes it count as absent, so cwd is chosen and the file
// is left as it was; an empty or blank file instead yields the empty path and fails. A missing
// folder is remembered even though the launch fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevelopmentWorkspaceChoice,
    testing::Values(
        ChoiceCase{"nothing_gives_the_current_folder", {}, {}, {}, "cwd", {}},
        ChoiceCase{"option_is_remembered", {"--workspace={root}ws1"}, {}, {}, "ws1", "{root}ws1"},
        ChoiceCase{"variable_is_remembered", {}, "{root}ws2", {}, "ws2", "{root}ws2"},
        ChoiceCase{"option_wins_over_variable",
                   {"--workspace={root}ws1"},
                   "{root}ws2",
                   {},
                   "ws1",
                   "{root}ws1"},
        ChoiceCase{"first_option_wins",
                   {"--workspace={root}ws1", "--workspace={root}ws2"},
                   {},
                   {},
                   "ws1",
                   "{root}ws1"},
        ChoiceCase{"option_replaces_remembered",
                   {"--workspace={root}ws1"},
                   {},
                   "{root}ws2",
                   "ws1",
                   "{root}ws1"},
        ChoiceCase{"empty_option_truncates_and_hides_the_variable",
                   {"--workspace="},
                   "{root}ws2",
                   "{root}ws1",
                   {},
                   ""},
        ChoiceCase{"empty_variable_is_an_override", {}, "", "{root}ws1", {}, ""},
        ChoiceCase{"option_prefix_needs_its_equals_sign",
                   {"--workspace", "{root}ws1"},
                   "{root}ws2",
                   {},
                   "ws2",
                   "{root}ws2"},
        ChoiceCase{"remembered_is_read", {}, {}, "{root}ws1", "ws1", "{root}ws1"},
        ChoiceCase{"remembered_trimmed_of_crlf_and_blanks",
                   {},
                   {},
                   " \t{root}ws1\r\n",
                   "ws1",
                   " \t{root}ws1\r\n"},
        ChoiceCase{"remembered_trimmed_of_unicode_white_space",
                   {},
                   {},
                   "\xE3\x80\x80{root}ws1\xE2\x80\xA9\xC2\x85",
                   "ws1",
                   "\xE3\x80\x80{root}ws1\xE2\x80\xA9\xC2\x85"},
        ChoiceCase{"byte_order_mark_is_part_of_the_path",
                   {},
                   {},
                   "\xEF\xBB\xBFws",
                   "cwd/\xEF\xBB\xBFws",
                   "\xEF\xBB\xBFws"},
        ChoiceCase{"quotes_are_part_of_the_path", {}, {}, "\"ws\"\n", "cwd/\"ws\"", "\"ws\"\n"},
        ChoiceCase{
            "invalid_utf8_counts_as_absent", {}, {}, "{root}ws1\xFF", "cwd", "{root}ws1\xFF"},
        ChoiceCase{"empty_file_gives_the_empty_path", {}, {}, "", {}, ""},
        ChoiceCase{"blank_file_gives_the_empty_path", {}, {}, " \r\n", {}, " \r\n"},
        ChoiceCase{"missing_folder_is_remembered_all_the_same",
                   {"--workspace={root}nowhere"},
                   {},
                   {},
                   {},
                   "{root}nowhere"},
        ChoiceCase{"relative_option_resolves_against_the_current_folder",
                   {"--workspace=../ws1"},
                   {},
                   {},
                   "ws1",
                   "../ws1"}),
    [](const auto& info) { return info.param.name; });

// The override is used as given, but the workspace root is text: the folder's runtime lies under
// the raw name, so the root made of the lossy text has none.
TEST_F(BackendLaunch, InvalidUtf8OverrideIsRememberedAsLossyText) {
  // The runtime is created under the raw byte name, while the expected remembered bytes differ
  // from that name.
  const std::string name = "ws\xFF";
  make_workspace(name);
  argument("--workspace={root}" + name);
  auto result = launch();
  EXPECT_EQ(read_bytes(remembered_file()), root / "ws\xEF\xBF\xBD");
  ASSERT_FALSE(result) << result->workspace_root;
  // This is the bundled-runtime message because make_installed was not called and the folder named
  // by the converted text has no .venv runtime.
  EXPECT_EQ(result.error().display(), "Bundled Python runtime is missing. Reinstall Belvorin.");
}

// A manifest inside the workspace is ignored: with no installed manifest the id is "", and r7
// appears only once install/app/release-manifest.json exists.
TEST_F(BackendLaunch, BuildIdComesOnlyFromTheInstallation) {
  make_workspace("ws");
  write_bytes(root.path() / "ws/release-manifest.json", R"({"buildId":"from-workspace"})");
  argument("--workspace={root}ws");
  auto result = launch();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->build_id, "");

  write_bytes(root.path() / "install/app/release-manifest.json", R"({"buildId":"r7"})");
  result = launch();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->build_id, "r7");
}

// With no override, the installed launch uses the .workstation folder under Documents. It runs the
// setup script once with --root and --edition standard, copies index.html, and writes no
// remembered file.
TEST_F(BackendLaunch, InstalledDefaultWorkspaceIsPreparedAndNothingIsRemembered) {
  make_installed();

  auto result = launch();

  ASSERT_TRUE(result) << result.error().display();
  // This uncanonicalised text is what reaches the script, while workspace_root is compared with
  // the canonical form.
  const std::string workspace = root / "Documents/Belvorin/.workstation";
  EXPECT_EQ(result->workspace_root, canonical("Documents/Belvorin/.workstation"));
  EXPECT_EQ(result->runtime_path, root / "install/python/python.exe");
  EXPECT_EQ(result->build_id, "r1");
  EXPECT_EQ(setup_runs(), nlohmann::json::array({nlohmann::json::array(
                              {"--root", workspace, "--edition", "standard"})}));
  EXPECT_EQ(read_bytes(fs::path(workspace) / "index.html"), "<html>");
  EXPECT_FALSE(fs::exists(remembered_file()));
  EXPECT_FALSE(fs::exists(root.path() / "data"));
}

// The edit is overwritten on the second launch, and the script logs a second run, so both steps
// repeat on every installed start.
TEST_F(BackendLaunch, EveryInstalledStartRunsTheScriptAndTheSyncAgain) {
  make_installed();
  ASSERT_TRUE(launch());
  write_bytes(root.path() / "Documents/Belvorin/.workstation/index.html", "edited");
  ASSERT_TRUE(launch());
  EXPECT_EQ(setup_runs().size(), 2u);
  EXPECT_EQ(read_bytes(root.path() / "Documents/Belvorin/.workstation/index.html"), "<html>");
}

struct EditionCase {
  std::string name;
  // The file and folder markers both select the research edition, and the file's content is "never
  // read", so only the entry's existence decides.
  enum class Marker { none, file, folder } marker;
  bool config_folder;
  std::string edition;
  std::string default_workspace;  // relative to the test folder
  std::string remembered_file;    // relative to the test folder
  friend void PrintTo(const EditionCase& c, std::ostream* os) { *os << c.name; }
};

class InstalledEdition : public BackendLaunch, public testing::WithParamInterface<EditionCase> {};

TEST_P(InstalledEdition, ChoosesTheDefaultWorkspaceAndTheRememberedFile) {
  const EditionCase& c = GetParam();
  make_installed();
  if (c.marker == EditionCase::Marker::file) {
    write_bytes(root.path() / "install/research-edition.json", "never read");
  } else if (c.marker == EditionCase::Marker::folder) {
    fs::create_directories(root.path() / "install/research-edition.json");
  }
  if (c.config_folder) argument("--config-dir={root}cfg");

  auto by_default = launch();
  ASSERT_TRUE(by_default) << by_default.error().display();
  EXPECT_EQ(by_default->workspace_root, canonical(c.default_workspace));
  // Row 0 is the first run's list, "--root", path, "--edition", edition, so index 3 is the
  // edition; research runs carry two further arguments. Later launches append more rows.
  EXPECT_EQ(setup_runs()[0][3], c.edition);
  EXPECT_EQ(setup_runs()[0].size(), c.edition == "research" ? 6u : 4u);

  fs::create_directories(root.path() / "chosen");
  // The override lands in the edition's remembered file: under a research subfolder for research,
  // and directly in the config folder when --config-dir is given.
  argument("--workspace={root}chosen");
  auto chosen = launch();
  ASSERT_TRUE(chosen) << chosen.error().display();
  EXPECT_EQ(chosen->workspace_root, canonical("chosen"));
  EXPECT_EQ(read_bytes(root.path() / c.remembered_file), root / "chosen");
}

INSTANTIATE_TEST_SUITE_P(
    Editions, InstalledEdition,
    testing::Values(EditionCase{"standard", EditionCase::Marker::none, false, "standard",
                                "Documents/Belvorin/.workstation",
                                "data/com.halvernworks.beta/workspace-path.txt"},
                    EditionCase{"research_marker_file", EditionCase::Marker::file, false,
                                "research", "Documents/Belvorin Research/.workstation",
                                "data/com.halvernworks.beta/research/workspace-path.txt"},
                    EditionCase{"research_marker_folder", EditionCase::Marker::folder, false,
                                "research", "Documents/Belvorin Research/.workstation",
                                "data/com.halvernworks.beta/research/workspace-path.txt"},
                    EditionCase{"standard_with_config_folder", EditionCase::Marker::none, true,
                                "standard", "cfg/workspace", "cfg/workspace-path.txt"},
                    EditionCase{"research_with_config_folder", EditionCase::Marker::file, true,
                                "research", "cfg/workspace", "cfg/research/workspace-path.txt"}),
    [](const auto& info) { return info.param.name; });

TEST_F(BackendLaunch, ResearchRememberedFileInTheConfigFolderIsRead) {
  make_installed();
  // An empty marker file still selects research, and with --config-dir the remembered path is read
  // from cfg/research rather than from cfg.
  write_bytes(root.path() / "install/research-edition.json", "");
  fs::create_directories(root.path() / "mine");
  write_bytes(root.path() / "cfg/research/workspace-path.txt", root / "mine");
  argument("--config-dir={root}cfg");
  auto result = launch();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->workspace_root, canonical("mine"));
}

// An empty "--config-dir=" is a config folder all the same: its joins are relative paths, so the
// remembered file and the default workspace land in the current folder.
TEST_F(BackendLaunch, EmptyConfigFolderKeepsItsFilesInTheCurrentFolder) {
  make_installed();
  fs::create_directories(cwd);
  fs::create_directories(root.path() / "chosen");
  ScopedCurrentFolder current(cwd);
  argument("--config-dir=");

  auto by_default = launch();
  ASSERT_TRUE(by_default) << by_default.error().display();
  EXPECT_EQ(by_default->workspace_root, canonical("cwd/workspace"));
  EXPECT_EQ(read_bytes(cwd / "workspace/index.html"), "<html>");
  // The default workspace is never remembered; only an override writes the file.
  EXPECT_FALSE(fs::exists(cwd / "workspace-path.txt"));

  argument("--workspace={root}chosen");
  auto chosen = launch();
  ASSERT_TRUE(chosen) << chosen.error().display();
  EXPECT_EQ(chosen->workspace_root, canonical("chosen"));
  EXPECT_EQ(read_bytes(cwd / "workspace-path.txt"), root / "chosen");

  // Popping the override shows the file in cwd is read back on the next launch, while the
  // roaming-data location stays unused.
  env.arguments.pop_back();
  auto remembered = launch();
  ASSERT_TRUE(remembered) << remembered.error().display();
  EXPECT_EQ(remembered->workspace_root, canonical("chosen"));
  EXPECT_FALSE(fs::exists(remembered_file()));
}

class InstalledEmptyWorkspace : public BackendLaunch,
                                public testing::WithParamInterface<std::string> {};

TEST_P(InstalledEmptyWorkspace, IsRejectedBeforeTheScript) {
  make_installed();
  if (GetParam() == "option") argument("--workspace=");
  // The parameter is either "option" or the remembered file's exact bytes: empty, or blanks only.
  if (GetParam() != "option") write_bytes(remembered_file(), GetParam());
  ScopedCurrentFolder current(root.path());

  auto result = launch();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), platform::Error::message("Workspace path is empty."));
  // No child process is started and the script logs no run, so emptiness is rejected before the
  // setup script runs.
  EXPECT_THAT(env.children, IsEmpty());
  EXPECT_EQ(setup_runs().size(), 0u);
  // The option truncates the remembered file to ""; the file cases leave it as written.
  EXPECT_EQ(read_bytes(remembered_file()), GetParam() == "option" ? "" : GetParam());
}

INSTANTIATE_TEST_SUITE_P(Sources, InstalledEmptyWorkspace,
                         testing::Values("option", "", " \t\r\n"));

// In the installed path the sync creates the missing folder and its parent; the development case
// "missing_folder_is_remembered_all_the_same" instead fails.
TEST_F(BackendLaunch, InstalledMissingOverrideFolderIsCreatedBySync) {
  make_installed();
  argument("--workspace={root}new/ws");
  auto result = launch();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->workspace_root, canonical("new/ws"));
  EXPECT_EQ(read_bytes(root.path() / "new/ws/index.html"), "<html>");
}

TEST_F(BackendLaunch, InstalledRelativeWorkspaceReachesTheScriptAsGiven) {
  make_installed();
  fs::create_directories(cwd);
  ScopedCurrentFolder current(cwd);
  argument("--workspace=rel/ws");

  auto result = launch();

  ASSERT_TRUE(result) << result.error().display();
  // Index 1 follows "--root": the script receives the relative text unchanged, while
  // workspace_root is the canonical folder under cwd.
  EXPECT_EQ(setup_runs()[0][1], "rel/ws");
  EXPECT_EQ(result->workspace_root, canonical("cwd/rel/ws"));
  EXPECT_EQ(read_bytes(cwd / "rel/ws/index.html"), "<html>");
}

// With only --config-dir in development, cwd is the workspace and the config folder is not
// created, since nothing is remembered.
TEST_F(BackendLaunch, WithoutOverrideNothingIsCreated) {
  make_workspace("cwd");
  ScopedCurrentFolder current(cwd);
  argument("--config-dir={root}cfg");
  ASSERT_TRUE(launch());
  EXPECT_FALSE(fs::exists(root.path() / "cfg"));
}

// The documents case removes the folder from env.folders, and the current case injects an error
// into the current-folder look-up.
enum class Failing { documents, current };

// A folder that this start does not look up: its look-up failing changes nothing. (Where it is
// looked up, the failure ends the start even when the folder goes unused: the failure table.)
struct LookupCase {
  std::string name;
  bool installed;
  std::vector<std::string> arguments;
  Failing failing;
  friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

class FolderLookup : public BackendLaunch, public testing::WithParamInterface<LookupCase> {};

// Each case breaks a look-up the start should not need: with --config-dir the installed default
// lies under cfg, so Documents is never asked for, and an explicit --workspace makes Documents
// unneeded in development and the current folder unneeded when installed.
TEST_P(FolderLookup, FailureOfALookUpThatIsNotMadeLetsTheStartGoOn) {
  const LookupCase& c = GetParam();
  if (c.installed) make_installed();
  make_workspace("ws");
  for (const std::string& text : c.arguments) argument(text);
  switch (c.failing) {
    case Failing::documents:
      env.folders.erase(KnownFolder::documents);
      break;
    case Failing::current:
      env.current_folder_error = injected_error();
      break;
  }

  auto result = launch();

  EXPECT_TRUE(result) << result.error().display();
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderLookup,
                         testing::Values(LookupCase{"documents_unused_with_config_folder",
                                                    true,
                                                    {"--config-dir={root}cfg"},
                                                    Failing::documents},
                                         LookupCase{"documents_unused_in_development",
                                                    false,
                                                    {"--workspace={root}ws"},
                                                    Failing::documents},
                                         LookupCase{"current_folder_unused_when_installed",
                                                    true,
                                                    {"--workspace={root}ws"},
                                                    Failing::current}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
