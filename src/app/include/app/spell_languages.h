// The languages text fields are checked in: those of the user's locale.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/window.h"

namespace korrid::app {

// What the locale's variables say, as gettext reads them.
struct LocaleVariables {
  std::optional<std::string> language, lc_all, lc_messages, lang;
};

// The user's languages, first wish first, as dictionary names ("de_DE",
// "fr"): LANGUAGE's list, unless the messages' locale is C or POSIX, then
// the first of LC_ALL, LC_MESSAGES and LANG that is set. Encodings and
// modifiers go; duplicates and C and POSIX too.
std::vector<std::string> locale_languages(const LocaleVariables& variables);

// Those of the process's locale, English the fallback where none of them
// has a dictionary.
shell::SpellChecking spell_checking();

}  // namespace korrid::app
