/*
 * Tests that environment_variable returns a process variable, set here through the wide Windows
 * API, as UTF-8. It returns no value when the variable is unset or when its UTF-16 text holds an
 * unpaired surrogate, and it takes names in UTF-8. Each case sets the variable through a
 * ScopedVariable, whose destructor removes it when the scope ends.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/environment.h"

namespace {

using korrid::platform::environment_variable;

// Sets a variable of this process for one test and removes it after.
class ScopedVariable {
 public:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // literal.
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    SetEnvironmentVariableW(name, value);
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

TEST(EnvironmentVariable, ReadsValuesAsUtf8AndRefusesWhatIsNotUnicode) {
  // 5000 wide characters, for the case whose name says it outgrows the reader's first buffer.
  const std::wstring long_value(5000, L'x');
  struct Case {
    const char* name;
    const wchar_t* value;  // null: unset
    std::optional<std::string> expected;
  } cases[] = {
      {"unset", nullptr, std::nullopt},
      {"empty", L"", ""},
      {"ASCII", L"https://localhost:8080/", "https://localhost:8080/"},
      {"non-ASCII", L"https://b\u00fccher.example/\xd834\xdd1e", "https://b\xc3\xbc" "cher.example/\xf0\x9d\x84\x9e"},
      {"longer than the first buffer", long_value.c_str(), std::string(5000, 'x')},
      {"unpaired high surrogate", L"https://a\xd800.example", std::nullopt},
      {"unpaired low surrogate", L"\xdc01", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes any value the test process inherited, so the first case, whose value is null, really
    // starts unset.
    SetEnvironmentVariableW(L"KORRID_TEST_VARIABLE", nullptr);
    ScopedVariable variable(L"KORRID_TEST_VARIABLE", c.value);
    EXPECT_EQ(environment_variable("KORRID_TEST_VARIABLE"), c.expected);
  }
}

TEST(EnvironmentVariable, NamesAreUtf8) {
  ScopedVariable variable(L"KORRID_\u00dcBER", L"yes");
  EXPECT_EQ(environment_variable("KORRID_\xc3\x9c" "BER"), "yes");
  // Windows compares names without regard to case.
  EXPECT_EQ(environment_variable("korrid_\xc3\x9c" "ber"), "yes");
  // A lead byte without its continuation byte does not name the variable set above, so no value
  // comes back.
  EXPECT_EQ(environment_variable("KORRID_\xc3"), std::nullopt);
}

}  // namespace
