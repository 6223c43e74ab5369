/*
 * Builds the spell-check language list from the locale environment: LANGUAGE's colon-separated
 * entries first, then the messages locale (LC_ALL, else LC_MESSAGES, else LANG), each cut to a
 * dictionary name, with C, POSIX and duplicates dropped. spell_checking adds a fixed English
 * fallback to that list.
 */
#include "app/spell_languages.h"

#include <algorithm>
#include <string_view>

#include "platform/environment.h"

namespace korrid::app {

namespace {

// "de_DE.UTF-8@euro" is the dictionary "de_DE".
std::string dictionary_name(std::string_view locale) {
  // find_first_of gives npos when neither '.' nor '@' occurs, and substr(0, npos) keeps the whole
  // text, so "en_US" stays "en_US".
  locale = locale.substr(0, locale.find_first_of(".@"));
  return std::string(locale);
}

bool is_plain_c(std::string_view name) { return name.empty() || name == "C" || name == "POSIX"; }

// An empty variable counts as unset. The reference is to the argument or to a static empty
// optional, so it stays valid after the call.
const std::optional<std::string>& set(const std::optional<std::string>& value) {
  static const std::optional<std::string> none;
  return value && !value->empty() ? value : none;
}

}  // namespace

std::vector<std::string> locale_languages(const LocaleVariables& variables) {
  std::vector<std::string> languages;
  auto add = [&](std::string_view locale) {
    std::string name = dictionary_name(locale);
    if (!is_plain_c(name) && std::ranges::find(languages, name) == languages.end())
      languages.push_back(std::move(name));
  };
  // For example, LC_ALL="" and LANG="fr_FR.UTF-8" give "fr_FR".
  const auto& messages = set(variables.lc_all) ? set(variables.lc_all)
                         : set(variables.lc_messages) ? set(variables.lc_messages)
                                                      : set(variables.lang);
  const bool c_locale = !messages || is_plain_c(dictionary_name(*messages));
  // gettext too leaves LANGUAGE aside in the C locale.
  if (set(variables.language) && !c_locale) {
    std::string_view list = *variables.language;
    while (!list.empty()) {
      // The last entry has no ':', so min clamps npos to the size and remove_prefix empties the
      // list. An empty entry, as in "de::fr", becomes "" and is_plain_c drops it.
      auto end = std::min(list.find(':'), list.size());
      add(list.substr(0, end));
      list.remove_prefix(std::min(end + 1, list.size()));
    }
  }
  if (messages) add(*messages);
  return languages;
}

shell::SpellChecking spell_checking() {
  using platform::environment_variable;
  return {.languages = locale_languages({environment_variable("LANGUAGE"),
                                         environment_variable("LC_ALL"),
                                         environment_variable("LC_MESSAGES"),
                                         environment_variable("LANG")}),
          .fallback = {"en_US", "en_GB", "en"}};
}

}  // namespace korrid::app
