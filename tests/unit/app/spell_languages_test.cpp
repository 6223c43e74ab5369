#include "app/spell_languages.h"

#include <gtest/gtest.h>

namespace korrid::app {
namespace {

// The four variables in gettext's order; nullptr for one that is unset.
LocaleVariables vars(const char* language, const char* lc_all, const char* lc_messages,
                     const char* lang) {
  auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  return {value(language), value(lc_all), value(lc_messages), value(lang)};
}

TEST(LocaleLanguages, ReadTheLocaleAsGettextDoes) {
  struct Case {
    const char* name;
    LocaleVariables variables;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"nothing set", vars(nullptr, nullptr, nullptr, nullptr), {}},
      {"LANG alone", vars(nullptr, nullptr, nullptr, "de_DE.UTF-8"), {"de_DE"}},
      {"a modifier goes", vars(nullptr, nullptr, nullptr, "de_DE.UTF-8@euro"), {"de_DE"}},
      {"LC_MESSAGES before LANG", vars(nullptr, nullptr, "fr_FR.UTF-8", "de_DE.UTF-8"), {"fr_FR"}},
      {"LC_ALL before both",
       vars(nullptr, "it_IT", "fr_FR.UTF-8", "de_DE.UTF-8"),
       {"it_IT"}},
      {"an empty LC_ALL counts as unset", vars(nullptr, "", nullptr, "nl_NL.UTF-8"), {"nl_NL"}},
      {"LANGUAGE's list first, then the locale",
       vars("pt_BR:pt:en", nullptr, nullptr, "pt_BR.UTF-8"),
       {"pt_BR", "pt", "en"}},
      {"LANGUAGE with empty entries", vars("::sv:", nullptr, nullptr, "de_DE.UTF-8"), {"sv", "de_DE"}},
      {"the C locale has no language", vars(nullptr, nullptr, nullptr, "C.UTF-8"), {}},
      {"POSIX neither", vars(nullptr, "POSIX", nullptr, nullptr), {}},
      {"LANGUAGE is left aside in the C locale", vars("de:fr", nullptr, nullptr, "C"), {}},
      {"LANGUAGE without any locale is left aside too", vars("de", nullptr, nullptr, nullptr), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(locale_languages(c.variables), c.expected) << c.name;
}

}  // namespace
}  // namespace korrid::app
