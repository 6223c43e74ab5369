// Spell checking in the page's fields, with WebKit's own checker (enchant
// and the system's dictionaries), switched on by the first key pressed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "base/trampoline.h"
#include "gtk/runtime.h"

namespace korrid::shell::gtk {

namespace {

// How many of `languages` WebKit found a dictionary for: it keeps only
// those.
bool set_languages(WebKitWebContext* context, const std::vector<std::string>& languages) {
  if (languages.empty()) return false;
  std::vector<const gchar*> names;
  for (const auto& language : languages) names.push_back(language.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, names.data());
  const gchar* const* kept = webkit_web_context_get_spell_checking_languages(context);
  return kept && kept[0];
}

void start_spell_checking(Runtime& runtime, const SpellChecking& wanted) {
  if (std::exchange(runtime.spell_checking_on, true) || !runtime.web_context) return;
  WebKitWebContext* context = runtime.web_context.get();
  // Setting the languages loads their dictionaries, megabytes each.
  if (!set_languages(context, wanted.languages)) {
    bool found = false;
    for (const auto& fallback : wanted.fallback)
      if ((found = set_languages(context, {fallback}))) break;
    if (!found) return;
  }
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

// Before WebKit's handler, and it lets the key on to the page.
extern "C" gboolean on_first_key(GtkWidget*, GdkEventKey*, gpointer data) {
  return trampoline("the first key", FALSE, [&]() -> gboolean {
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    if (!runtime || runtime->exiting || runtime->spell_checking_on) return FALSE;
    if (auto* entry = find_window(*runtime, ref->label); entry && entry->settings.spell_checking)
      start_spell_checking(*runtime, *entry->settings.spell_checking);
    return FALSE;
  });
}

}  // namespace

void install_spell_checking(Runtime& runtime, WindowEntry& entry) {
  if (!entry.settings.spell_checking || runtime.spell_checking_on) return;
  g_signal_connect_data(entry.view, "key-press-event", G_CALLBACK(&on_first_key),
                        new RuntimeRef{runtime.self, entry.label},
                        &glib::closure_notify<RuntimeRef>, GConnectFlags(0));
}

}  // namespace korrid::shell::gtk
