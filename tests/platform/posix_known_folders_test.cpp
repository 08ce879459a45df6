/*
 * Checks how the POSIX environment finds known folders. user_dir_entry is given user-dirs.dirs
 * text directly and must pick out the documents entry. The fixture tests call
 * default_env().known_folder with a private HOME inside a temporary folder. Each fixture test
 * starts with HOME set to that home and with XDG_DATA_HOME and XDG_CONFIG_HOME unset, and TearDown
 * puts the saved values back. Documents comes from XDG_CONFIG_HOME's user-dirs.dirs, else from the
 * home's .config, else from home/Documents. Application data comes from an absolute XDG_DATA_HOME,
 * else from home/.local/share.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/env.hpp"
#include "platform/posix/known_folders.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

using platform::KnownFolder;
using platform::posix::user_dir_entry;

// One table row: a label printed on failure, the file text, and the documents path expected with
// the home at /home/r, or nullopt when no entry qualifies.
struct UserDirsCase {
  const char* what;
  const char* text;
  std::optional<std::string> documents;
};

TEST(UserDirsFile, GivesTheDocumentsEntryAsXdgUserDirsReadsIt) {
  // Accepted rows have a double-quoted value that is absolute or starts with $HOME/, where $HOME
  // is replaced by the home and backslash escapes are undone, so "$HOME/" gives "/home/r/".
  // Refused rows are commented out, relative, unquoted, bare $HOME, or use another key. Of two
  // entries, the later one counts.
  const UserDirsCase cases[] = {
      {"home-relative", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/r/Dokumente"},
      {"absolute", "XDG_DOCUMENTS_DIR=\"/data/docs\"", "/data/docs"},
      {"blanks around", "  \tXDG_DOCUMENTS_DIR =\t\"$HOME/D\"\n", "/home/r/D"},
      {"escaped characters", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\\\"\n",
       "/home/r/My \"Docs\\"},
      {"home itself", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/r/"},
      {"last entry wins", "XDG_DOCUMENTS_DIR=\"$HOME/first\"\nXDG_DOCUMENTS_DIR=\"$HOME/second\"\n",
       "/home/r/second"},
      {"CR LF line ends", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\r\n", "/home/r/Docs"},
      {"among others",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
       "/home/r/Docs"},
      {"commented out", "# XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", std::nullopt},
      {"relative value", "XDG_DOCUMENTS_DIR=\"Docs\"\n", std::nullopt},
      {"$HOME without a slash", "XDG_DOCUMENTS_DIR=\"$HOME\"\n", std::nullopt},
      {"unquoted", "XDG_DOCUMENTS_DIR=$HOME/Docs\n", std::nullopt},
      {"longer key", "XDG_DOCUMENTS_DIRS=\"$HOME/Docs\"\n", std::nullopt},
      {"other key only", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // DOCUMENTS is the part of the key between XDG_ and _DIR; the third argument is the home put
    // in place of $HOME.
    EXPECT_EQ(user_dir_entry(c.text, "DOCUMENTS", "/home/r"), c.documents) << c.what;
  }
}

// Runs with its own HOME and XDG variables, restored afterwards.
class PosixKnownFolders : public testing::Test {
 protected:
  // Each variable is saved before it is cleared, with nullopt recording that it was unset, so
  // TearDown can restore exactly the earlier state.
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* value = ::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("HOME", home.c_str(), 1);
  }
  // A variable that was unset before is unset again rather than set to an empty value.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // The folder is created first because std::ofstream does not create parent folders. The
  // temporary stream closes at the end of the statement, so the file is complete before the next
  // lookup.
  void write_user_dirs(const std::string& config_folder, const std::string& text) {
    std::filesystem::create_directories(config_folder);
    std::ofstream(config_folder + "/user-dirs.dirs") << text;
  }
  // The environment is asked on each call, so variables changed between calls within a test are
  // seen, as the XDG_DATA_HOME test shows.
  std::optional<std::string> folder(KnownFolder which) {
    return platform::default_env().known_folder(which);
  }

  test_support::TemporaryFolder temporary;
  // Declared after temporary so that it is initialised from it, since members initialise in
  // declaration order.
  std::string home = temporary / "home";

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PosixKnownFolders, ApplicationDataIsXdgDataHomeElseTheHomesLocalShare) {
  EXPECT_EQ(folder(KnownFolder::roaming_app_data), home + "/.local/share");
  EXPECT_EQ(folder(KnownFolder::local_app_data), home + "/.local/share");
  ::setenv("XDG_DATA_HOME", (temporary / "data").c_str(), 1);
  EXPECT_EQ(folder(KnownFolder::roaming_app_data), temporary / "data");
  EXPECT_EQ(folder(KnownFolder::local_app_data), temporary / "data");
  // Relative and empty values are not valid XDG folders.
  ::setenv("XDG_DATA_HOME", "data", 1);
  // A relative XDG_DATA_HOME falls back to the default as if it were unset, and the empty value
  // below does the same.
  EXPECT_EQ(folder(KnownFolder::roaming_app_data), home + "/.local/share");
  ::setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(folder(KnownFolder::local_app_data), home + "/.local/share");
}

TEST_F(PosixKnownFolders, DocumentsComesFromTheUserDirsOfXdgConfigHome) {
  const std::string config = temporary / "config";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // Both files are written so the test shows that XDG_CONFIG_HOME's file takes priority over the
  // one in the home's .config.
  write_user_dirs(config, "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  write_user_dirs(home + "/.config", "XDG_DOCUMENTS_DIR=\"$HOME/not this one\"\n");
  EXPECT_EQ(folder(KnownFolder::documents), home + "/Dokumente");
}

TEST_F(PosixKnownFolders, DocumentsComesFromTheHomesConfigWithoutXdgConfigHome) {
  // An absolute value is used as it stands, with no home added.
  write_user_dirs(home + "/.config", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  EXPECT_EQ(folder(KnownFolder::documents), "/srv/docs");
}

TEST_F(PosixKnownFolders, DocumentsIsTheHomesDocumentsWithoutAUsableEntry) {
  EXPECT_EQ(folder(KnownFolder::documents), home + "/Documents");
  // A relative entry is refused, so the Documents fallback applies just as when no file exists.
  write_user_dirs(home + "/.config", "XDG_DOCUMENTS_DIR=\"relative\"\n");
  EXPECT_EQ(folder(KnownFolder::documents), home + "/Documents");
}

}  // namespace
