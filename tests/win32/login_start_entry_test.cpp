// Start at login, against a private copy of HKEY_CURRENT_USER
// (RegOverridePredefKey), so the cases can remove the Run key itself, and
// once against the real one.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include "platform/login_start_entry.h"
#include "support.h"
#include "win32/module_win32.h"

namespace {

using namespace korrid;
using namespace korrid::test;
using platform::LoginStartEntry;

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kName[] = L"Tarnowell Korrid";
// The display name matches kName, and the single "--hidden" argument is the one expected_command
// ends with.
const LoginStartEntry kEntry{"Tarnowell Korrid", "com.tarnowell.KorridCloud", {"--hidden"}};

// Every HKEY_CURRENT_USER access of this process goes to a fresh scratch
// key while an instance lives.
class PrivateCurrentUser {
 public:
  // The scratch path carries the process id, so test processes running side by side never share a
  // scratch key; a tree left from an earlier crashed run is deleted before it is created again, so
  // every instance starts empty.
  PrivateCurrentUser() {
    scratch_path_ = L"Software\\Tarnowell\\KorridTests\\user-" + std::to_wstring(GetCurrentProcessId());
    RegDeleteTreeW(HKEY_CURRENT_USER, scratch_path_.c_str());
    RegCreateKeyExW(HKEY_CURRENT_USER, scratch_path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &scratch_,
                    nullptr);
    // This is false when the key could not be created or the override failed. Each test asserts
    // ready() before writing, so a failed override stops the test instead of letting it touch the
    // real key.
    overridden_ = scratch_ && RegOverridePredefKey(HKEY_CURRENT_USER, scratch_) == ERROR_SUCCESS;
  }
  // The override is lifted first, so the deletion below resolves scratch_path_ against the real
  // hive. Deleting while the override is still active would look for the path inside the scratch
  // key itself.
  ~PrivateCurrentUser() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (scratch_) RegCloseKey(scratch_);
    RegDeleteTreeW(HKEY_CURRENT_USER, scratch_path_.c_str());
  }
  bool ready() const { return overridden_; }

 private:
  std::wstring scratch_path_;
  HKEY scratch_ = nullptr;
  bool overridden_ = false;
};

// For example, with the module at C:\t\korrid_win32_tests.exe this yields
// "C:\t\korrid_win32_tests.exe" in quotes followed by " --hidden".
std::wstring expected_command() {
  return L"\"" + platform::win32::module_file_name().value() + L"\" --hidden";
}

// This only opens the key and never creates it, so it reports whether the Run subkey itself is
// present.
bool run_key_exists() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The bytes and the type are written exactly as given, bypassing any string handling, so a case
// can store data that is empty, unterminated, mistyped or oversized. A failing ASSERT_TRUE here
// returns only from this helper.
void write_raw(const wchar_t* name, DWORD type, std::vector<BYTE> data) {
  ASSERT_TRUE(write_registry_value(HKEY_CURRENT_USER, kRunKey, name, type, data.data(),
                                   static_cast<DWORD>(data.size())));
}

// This produces the same encoding that the written command is compared against in the tests below.
std::vector<BYTE> bytes_of(const std::wstring& text) { return string_bytes(text); }

// Only the value's type decides whether the entry counts as on. REG_SZ, REG_EXPAND_SZ and
// REG_MULTI_SZ read as on whatever their data holds, including empty, unterminated or
// larger-than-2048-byte data, while every other type reads as off. A value under RunOnce does not
// count.
TEST(LoginStart, ReadsAsOnExactlyWhenTheValueIsOfAStringType) {
  struct Case {
    const char* name;
    // This is a plain function pointer, which the captureless lambdas below convert to.
    void (*prepare)();
    bool expected;
  } cases[] = {
      {"subkey absent", [] {}, false},
      {"subkey present, value absent",
       [] { write_raw(L"Another Program", REG_SZ, bytes_of(L"\"C:\\other.exe\"")); }, false},
      {"REG_SZ of another program, without --hidden",
       [] { write_raw(kName, REG_SZ, bytes_of(L"\"C:\\Elsewhere\\other.exe\" /background")); }, true},
      {"REG_SZ empty string", [] { write_raw(kName, REG_SZ, bytes_of(L"")); }, true},
      {"REG_SZ with no data at all", [] { write_raw(kName, REG_SZ, {}); }, true},
      {"REG_SZ not NUL-terminated, odd size",
       [] { write_raw(kName, REG_SZ, {'a', 0, 'b'}); }, true},
      {"REG_EXPAND_SZ",
       [] { write_raw(kName, REG_EXPAND_SZ, bytes_of(L"%LOCALAPPDATA%\\korrid.exe --hidden")); }, true},
      {"REG_MULTI_SZ",
       [] { write_raw(kName, REG_MULTI_SZ, bytes_of(std::wstring(L"a\0b\0", 4))); }, true},
      {"REG_DWORD", [] { write_raw(kName, REG_DWORD, {1, 0, 0, 0}); }, false},
      {"REG_QWORD", [] { write_raw(kName, REG_QWORD, std::vector<BYTE>(8, 1)); }, false},
      {"REG_BINARY holding UTF-16 text", [] { write_raw(kName, REG_BINARY, bytes_of(L"x.exe")); }, false},
      {"REG_NONE", [] { write_raw(kName, REG_NONE, {}); }, false},
      {"REG_SZ of exactly 2048 bytes",
       [] { write_raw(kName, REG_SZ, bytes_of(std::wstring(1023, L'p'))); }, true},
      {"REG_SZ larger than 2048 bytes",
       [] { write_raw(kName, REG_SZ, bytes_of(std::wstring(5000, L'p'))); }, true},
      {"REG_DWORD larger than 2048 bytes", [] { write_raw(kName, REG_DWORD, std::vector<BYTE>(4096, 7)); }, false},
      {"value name in other letter case",
       [] { write_raw(L"TARNOWELL KORRID", REG_SZ, bytes_of(L"x.exe")); }, true},
      {"value under RunOnce instead",
       [] {
         // Inside the lambda, a failing ASSERT_TRUE returns only from the lambda, and the case
         // then goes on to the check.
         ASSERT_TRUE(write_registry_string(HKEY_CURRENT_USER,
                                           L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", kName,
                                           L"x.exe"));
       },
       false},
  };
  // Each case gets its own PrivateCurrentUser, so no case sees another's values. The "subkey
  // absent" case relies on the scratch key starting empty.
  for (const auto& c : cases) {
    // The case name is attached to any failure reported inside this loop iteration.
    SCOPED_TRACE(c.name);
    PrivateCurrentUser user;
    ASSERT_TRUE(user.ready());
    c.prepare();
    EXPECT_EQ(platform::login_start_entry_enabled(kEntry), c.expected);
  }
}

TEST(LoginStart, SwitchingOnWritesTheQuotedExecutableWithHidden) {
  struct Case {
    const char* name;
    void (*prepare)();
  } cases[] = {
      {"subkey absent", [] {}},
      {"value absent beside others", [] { write_raw(L"Another Program", REG_SZ, bytes_of(L"other.exe")); }},
      {"REG_DWORD in its place", [] { write_raw(kName, REG_DWORD, {1, 0, 0, 0}); }},
      {"an old path (the executable moved)",
       [] { write_raw(kName, REG_EXPAND_SZ, bytes_of(L"\"C:\\Old Place\\korrid-cloud.exe\" --hidden")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateCurrentUser user;
    ASSERT_TRUE(user.ready());
    c.prepare();
    // The neighbouring value is captured before the write, to show the write touches only its own
    // value.
    auto others_before = read_registry_value(HKEY_CURRENT_USER, kRunKey, L"Another Program");

    platform::write_login_start_entry(kEntry, true);

    auto value = read_registry_value(HKEY_CURRENT_USER, kRunKey, kName);
    ASSERT_TRUE(value.has_value());
    // The type becomes REG_SZ even when a REG_DWORD or a REG_EXPAND_SZ was there before.
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
    // The size counts the terminating NUL.
    EXPECT_EQ(value->data, string_bytes(expected_command()));
    // After the write, the reader must agree with the writer.
    EXPECT_TRUE(platform::login_start_entry_enabled(kEntry));
    auto others_after = read_registry_value(HKEY_CURRENT_USER, kRunKey, L"Another Program");
    EXPECT_EQ(others_before.has_value(), others_after.has_value());
    if (others_before && others_after) {
      EXPECT_EQ(others_before->data, others_after->data);
    }
  }
}

TEST(LoginStart, SwitchingOffRemovesTheValueWhateverItHolds) {
  struct Case {
    const char* name;
    void (*prepare)();
  } cases[] = {
      {"our own value", [] { platform::write_login_start_entry(kEntry, true); }},
      {"another program's data", [] { write_raw(kName, REG_SZ, bytes_of(L"other.exe")); }},
      {"REG_DWORD", [] { write_raw(kName, REG_DWORD, {1, 0, 0, 0}); }},
      {"value absent", [] { write_raw(L"Another Program", REG_SZ, bytes_of(L"other.exe")); }},
      {"subkey absent", [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateCurrentUser user;
    ASSERT_TRUE(user.ready());
    c.prepare();
    auto others_before = read_registry_value(HKEY_CURRENT_USER, kRunKey, L"Another Program");

    // Switching off must also succeed when neither the value nor the Run subkey exists.
    platform::write_login_start_entry(kEntry, false);

    EXPECT_FALSE(read_registry_value(HKEY_CURRENT_USER, kRunKey, kName).has_value());
    EXPECT_FALSE(platform::login_start_entry_enabled(kEntry));
    auto others_after = read_registry_value(HKEY_CURRENT_USER, kRunKey, L"Another Program");
    // ASSERT rather than EXPECT, because the comparison below dereferences others_after whenever
    // others_before holds a value.
    ASSERT_EQ(others_before.has_value(), others_after.has_value());
    if (others_before) {
      EXPECT_EQ(others_before->data, others_after->data);
    }
  }
}

// The stale REG_SZ reads as on, since only the type counts. The first click therefore removes the
// value, and the second click writes the current module path in place of the moved one.
TEST(LoginStart, TogglingTwiceFromTheTrayMenuRewritesTheCurrentPath) {
  PrivateCurrentUser user;
  ASSERT_TRUE(user.ready());
  write_raw(kName, REG_SZ, bytes_of(L"\"C:\\Moved Away\\korrid-cloud.exe\" --hidden"));
  // What one click of the tray's check item does: read, then write the inverse.
  auto click = [] { platform::write_login_start_entry(kEntry, !platform::login_start_entry_enabled(kEntry)); };
  click();
  EXPECT_FALSE(read_registry_value(HKEY_CURRENT_USER, kRunKey, kName).has_value());
  click();
  auto value = read_registry_value(HKEY_CURRENT_USER, kRunKey, kName);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->data, string_bytes(expected_command()));
  // The Run subkey is still present after the remove-then-write round trip.
  EXPECT_TRUE(run_key_exists());
}

// The real HKEY_CURRENT_USER: Wine starts what the Run key lists when it
// boots, so the value is removed again whatever the outcome.
TEST(LoginStart, UsesTheRealRunKeyOfTheCurrentUser) {
  SavedRegistryValue saved(HKEY_CURRENT_USER, kRunKey, kName);
  platform::write_login_start_entry(kEntry, true);
  auto value = read_registry_value(HKEY_CURRENT_USER, kRunKey, kName);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->data, string_bytes(expected_command()));
  EXPECT_TRUE(platform::login_start_entry_enabled(kEntry));
  platform::write_login_start_entry(kEntry, false);
  EXPECT_FALSE(read_registry_value(HKEY_CURRENT_USER, kRunKey, kName).has_value());
}

// A program in a folder with spaces: the command line must still carry
// --hidden as its one argument.
TEST(LoginStart, APathWithSpacesStaysOneArgument) {
  // Both the folder and the copied program's name contain spaces, so an unquoted command would
  // split into several arguments.
  ScratchFolder folder(L" with spaces");
  fs::path copy = folder.path() / L"Korrid Cloud" / L"korrid cloud probe.exe";
  fs::create_directories(copy.parent_path());
  ASSERT_TRUE(CopyFileW(probe_path().c_str(), copy.c_str(), FALSE));
  const std::wstring name = L"Korrid Test " + std::to_wstring(GetCurrentProcessId());
  SavedRegistryValue saved(HKEY_CURRENT_USER, kRunKey, name);

  // The write happens in the copied probe, so the module path it records is the copy's path with
  // spaces, not this test program's.
  auto probe = Process::start(copy, {L"login-on", name});
  ASSERT_EQ(probe.wait(), 0u) << probe.output();

  auto value = read_registry_value(HKEY_CURRENT_USER, kRunKey, name);
  ASSERT_TRUE(value.has_value());
  // The data is UTF-16 including its terminating NUL. For example, 20 bytes give 10 units, and
  // dropping the NUL leaves 9 characters.
  std::wstring command(reinterpret_cast<const wchar_t*>(value->data.data()),
                       value->data.size() / sizeof(wchar_t) - 1);
  EXPECT_EQ(command, L"\"" + copy.native() + L"\" --hidden");
  int count = 0;
  // The command is split the way CommandLineToArgvW parses a command line. A count of 2 shows the
  // quotes kept the spaced path together as one argument.
  LPWSTR* arguments = CommandLineToArgvW(command.c_str(), &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::wstring(arguments[0]), copy.native());
  EXPECT_EQ(std::wstring(arguments[1]), L"--hidden");
  // The argument array from CommandLineToArgvW is released with LocalFree.
  LocalFree(arguments);
}

}  // namespace

namespace {

// Each argument the entry carries comes back from the Run value as one
// argument, whatever it holds; one that is not UTF-8 leaves the value as it was.
TEST(LoginStart, EveryArgumentComesBackAsItWasGiven) {
  // The cases cover an empty argument, a space, an embedded quote, a trailing backslash,
  // backslashes before a quote, a tab and multi-byte UTF-8. Each one needs its own quoting or
  // escaping to survive the split.
  const std::vector<std::string> given = {"--hidden", "", "with space", "quote \" inside", "trailing\\",
                                          "back\\\\\"slashes", "tab\there", "r\xc3\xa9sum\xc3\xa9"};
  PrivateCurrentUser user;
  ASSERT_TRUE(user.ready());
  platform::write_login_start_entry({kEntry.display_name, kEntry.application_id, given}, true);
  auto value = read_registry_value(HKEY_CURRENT_USER, kRunKey, kName);
  ASSERT_TRUE(value.has_value());
  std::wstring command(reinterpret_cast<const wchar_t*>(value->data.data()),
                       value->data.size() / sizeof(wchar_t) - 1);
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(command.c_str(), &count);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> back;
  // Index 0 is the program path, which is checked separately, so collection starts at 1.
  for (int i = 1; i < count; ++i) back.push_back(utf8(split[i]));
  EXPECT_EQ(std::wstring(split[0]), platform::win32::module_file_name().value());
  LocalFree(split);
  EXPECT_EQ(back, given) << utf8(command);

  // The lone byte is not valid UTF-8. The write must leave the earlier value's bytes exactly as
  // they were.
  platform::write_login_start_entry({kEntry.display_name, kEntry.application_id, {"--hidden", "\xff"}}, true);
  auto after = read_registry_value(HKEY_CURRENT_USER, kRunKey, kName);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->data, value->data);
}

}  // namespace
