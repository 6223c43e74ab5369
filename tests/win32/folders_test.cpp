// The folders as the user's shell-folder registry values place them: the
// tests move or break a folder there and put the value back after.
#include <gtest/gtest.h>
#include <windows.h>

#include "app/saved_downloads.h"
#include "platform/folders.h"
#include "support.h"
#include "url/url.h"

namespace {

using namespace korrid;
using namespace korrid::test;

constexpr wchar_t kUserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

struct Folder {
  const char* name;
  const wchar_t* value;  // the folder's value under User Shell Folders
  std::optional<fs::path> (*lookup)();
};

// Wine reads the profile folder from User Shell Folders too, under its
// known-folder id; Windows takes it from the profile list.
const Folder kFolders[] = {
    {"Downloads", L"{374DE290-123F-4565-9164-39C4925E467B}", &platform::downloads_folder},
    {"Profile", L"{5E6C858F-0E22-4760-9AFE-EA3317B67173}", &platform::profile_folder},
    {"RoamingAppData", L"AppData", &platform::config_folder},
};

TEST(KnownFolders, AreWhereTheUserMovedThemAtTheTimeOfTheCall) {
  for (const auto& folder : kFolders) {
    SCOPED_TRACE(folder.name);
    auto before = folder.lookup();
    ASSERT_TRUE(before.has_value());
    EXPECT_TRUE(fs::is_directory(*before));

    ScratchFolder moved(L" \u00fcber \u2713");
    {
      SavedRegistryValue saved(HKEY_CURRENT_USER, kUserShellFolders, folder.value);
      ASSERT_TRUE(write_registry_string(HKEY_CURRENT_USER, kUserShellFolders, folder.value,
                                        moved.path().native(), REG_EXPAND_SZ));
      // Taken as the system hands it out: no separator added or removed.
      EXPECT_EQ(folder.lookup(), moved.path());
    }
    EXPECT_EQ(folder.lookup(), before);
  }
}

TEST(KnownFolders, AFolderThatIsGoneIsNone) {
  for (const auto& folder : kFolders) {
    SCOPED_TRACE(folder.name);
    SavedRegistryValue saved(HKEY_CURRENT_USER, kUserShellFolders, folder.value);
    ASSERT_TRUE(write_registry_string(HKEY_CURRENT_USER, kUserShellFolders, folder.value,
                                      L"C:\\korrid-test-no-such-folder\\inside", REG_EXPAND_SZ));
    EXPECT_EQ(folder.lookup(), std::nullopt);
  }
}

TEST(KnownFolders, BreakingOneLeavesTheOthers) {
  SavedRegistryValue saved(HKEY_CURRENT_USER, kUserShellFolders, kFolders[0].value);
  ASSERT_TRUE(write_registry_string(HKEY_CURRENT_USER, kUserShellFolders, kFolders[0].value,
                                    L"C:\\korrid-test-no-such-folder", REG_EXPAND_SZ));
  EXPECT_EQ(platform::downloads_folder(), std::nullopt);
  EXPECT_TRUE(platform::profile_folder().has_value());
  EXPECT_TRUE(platform::temp_folder().has_value());
}

// GetTempPathW (Wine 8 has no GetTempPath2W) reads TMP first.
TEST(TempFolder, FollowsTmpWithoutTheTrailingSeparatorExceptAtARoot) {
  ScratchFolder scratch(L" temp \u00e9");
  struct Case {
    const char* name;
    std::wstring tmp;
    fs::path expected;
  } cases[] = {
      {"plain", scratch.path().native(), scratch.path()},
      {"given with a separator", scratch.path().native() + L"\\", scratch.path()},
      {"a drive root", L"C:\\", fs::path(L"C:\\")},
  };
  wchar_t saved[MAX_PATH + 1];
  DWORD saved_length = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetEnvironmentVariableW(L"TMP", c.tmp.c_str());
    EXPECT_EQ(platform::temp_folder(), c.expected);
  }
  SetEnvironmentVariableW(L"TMP", saved_length ? saved : nullptr);
}

}  // namespace

namespace {

using namespace korrid;
using namespace korrid::test;

// The application's choice of folder for a download (src/app), walked down
// by breaking one folder after the other.
TEST(DownloadFolderChain, DownloadsThenProfileThenTemp) {
  SavedRegistryValue saved_downloads(HKEY_CURRENT_USER, kUserShellFolders, kFolders[0].value);
  SavedRegistryValue saved_profile(HKEY_CURRENT_USER, kUserShellFolders, kFolders[1].value);
  ScratchFolder downloads(L" Downloads"), profile(L" Profile");
  auto url = url::parse("https://korrid.tarnowell.com/files/report.pdf?x=1");
  ASSERT_TRUE(url.has_value());
  const fs::path proposed = L"C:\\Engine\\Proposal\\report.pdf";
  auto destination = [&] { return app::download_destination(proposed, *url); };
  auto point = [](const wchar_t* value, const fs::path& folder) {
    ASSERT_TRUE(write_registry_string(HKEY_CURRENT_USER, kUserShellFolders, value, folder.native(),
                                      REG_EXPAND_SZ));
  };
  const fs::path gone = L"C:\\korrid-test-no-such-parent\\gone";

  point(kFolders[0].value, downloads.path());
  point(kFolders[1].value, profile.path());
  EXPECT_EQ(destination(), downloads.path() / L"report.pdf");

  point(kFolders[0].value, gone);
  EXPECT_EQ(destination(), profile.path() / L"report.pdf");

  point(kFolders[1].value, gone);
  auto temp = platform::temp_folder();
  ASSERT_TRUE(temp.has_value());
  EXPECT_EQ(destination(), *temp / L"report.pdf");
}

}  // namespace
