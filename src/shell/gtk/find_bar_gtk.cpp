// Find in page: a search bar above the view over WebKit's find controller.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/trampoline.h"
#include "shell/window.h"
#include "gtk/page_keys.h"
#include "gtk/runtime.h"

namespace korrid::shell {

namespace gtk {

namespace {

constexpr auto kFindOptions = WebKitFindOptions(WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE |
                                                WEBKIT_FIND_OPTIONS_WRAP_AROUND);

WindowEntry* entry_of(gpointer data) {
  auto* ref = static_cast<RuntimeRef*>(data);
  auto runtime = ref->runtime.lock();
  return runtime && !runtime->exiting ? find_window(*runtime, ref->label) : nullptr;
}

WebKitFindController* finder(WindowEntry& entry) {
  return webkit_web_view_get_find_controller(entry.view);
}

void show_count(WindowEntry& entry, std::optional<unsigned> count) {
  const auto& text = *entry.settings.find_bar;
  gtk_label_set_text(entry.find_bar->count, count && text.matches ? text.matches(*count).c_str() : "");
}

void search(WindowEntry& entry) {
  const char* text = gtk_entry_get_text(entry.find_bar->entry);
  if (!text || !*text) {
    webkit_find_controller_search_finish(finder(entry));
    show_count(entry, std::nullopt);
    return;
  }
  // The first search marks the first match; the count comes with its own
  // signal, for every match in the page.
  webkit_find_controller_search(finder(entry), text, kFindOptions, G_MAXUINT);
  webkit_find_controller_count_matches(finder(entry), text, kFindOptions, G_MAXUINT);
}

void step(WindowEntry& entry, bool backwards) {
  const char* text = gtk_entry_get_text(entry.find_bar->entry);
  if (!text || !*text) return;
  // Asked before any search ran (the bar opened on text already there):
  // a search first, which marks the first match.
  if (!webkit_find_controller_get_search_text(finder(entry))) {
    search(entry);
    return;
  }
  if (backwards)
    webkit_find_controller_search_previous(finder(entry));
  else
    webkit_find_controller_search_next(finder(entry));
}

bool find_bar_open(const WindowEntry& entry) {
  return entry.find_bar && gtk_search_bar_get_search_mode(entry.find_bar->bar);
}

extern "C" void on_search_changed(GtkSearchEntry*, gpointer data) {
  trampoline("find: the text changed", [&] {
    auto* entry = entry_of(data);
    // The bar's own emptying of the field as it closes is no search.
    if (!entry || !find_bar_open(*entry)) return;
    entry->find_bar->text = gtk_entry_get_text(entry->find_bar->entry);
    search(*entry);
  });
}

extern "C" void on_next(GtkWidget*, gpointer data) {
  trampoline("find: next", [&] {
    if (auto* entry = entry_of(data)) step(*entry, false);
  });
}

extern "C" void on_previous(GtkWidget*, gpointer data) {
  trampoline("find: previous", [&] {
    if (auto* entry = entry_of(data)) step(*entry, true);
  });
}

// Shift+Enter and F3 in the field; Enter itself is the field's activate.
extern "C" gboolean on_field_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  return trampoline("find: a key in the field", FALSE, [&]() -> gboolean {
    auto* entry = entry_of(data);
    if (!entry) return FALSE;
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                       event->keyval == GDK_KEY_ISO_Enter;
    if ((enter && mods == GDK_SHIFT_MASK) || (event->keyval == GDK_KEY_F3 && mods == GDK_SHIFT_MASK)) {
      step(*entry, true);
      return TRUE;
    }
    if (event->keyval == GDK_KEY_F3 && mods == 0) {
      step(*entry, false);
      return TRUE;
    }
    return FALSE;
  });
}

extern "C" void on_counted(WebKitFindController*, guint count, gpointer data) {
  trampoline("find: the count", [&] {
    if (auto* entry = entry_of(data); entry && entry->find_bar) show_count(*entry, count);
  });
}

extern "C" void on_not_found(WebKitFindController*, gpointer data) {
  trampoline("find: nothing found", [&] {
    if (auto* entry = entry_of(data); entry && entry->find_bar) show_count(*entry, 0u);
  });
}

// Closed by Escape, its close button or our own key: the marks go, and the
// page has the keys again.
extern "C" void on_mode_changed(GObject* bar, GParamSpec*, gpointer data) {
  trampoline("find: opened or closed", [&] {
    auto* entry = entry_of(data);
    if (!entry || gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar))) return;
    webkit_find_controller_search_finish(finder(*entry));
    show_count(*entry, std::nullopt);
    gtk_widget_grab_focus(GTK_WIDGET(entry->view));
  });
}

template <class Handler>
void connect(gpointer instance, const char* signal, Handler handler, const RuntimeRef& ref) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new RuntimeRef(ref),
                        &glib::closure_notify<RuntimeRef>, GConnectFlags(0));
}

GtkWidget* icon_button(const char* icon, const std::string& tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, tooltip.c_str());
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
}

// Made on the first Ctrl+F, not with the window: most windows never find.
WindowEntry::FindBar& make_find_bar(Runtime& runtime, WindowEntry& entry) {
  const auto& text = *entry.settings.find_bar;
  const RuntimeRef ref{runtime.self, entry.label};
  WindowEntry::FindBar made;
  made.bar = GTK_SEARCH_BAR(gtk_search_bar_new());
  made.entry = GTK_ENTRY(gtk_search_entry_new());
  made.count = GTK_LABEL(gtk_label_new(""));
  gtk_entry_set_placeholder_text(made.entry, text.placeholder.c_str());
  gtk_entry_set_width_chars(made.entry, 30);
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(made.count)), "dim-label");
  GtkWidget* previous = icon_button("go-up-symbolic", text.previous);
  GtkWidget* next = icon_button("go-down-symbolic", text.next);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(buttons), GTK_STYLE_CLASS_LINKED);
  gtk_container_add(GTK_CONTAINER(buttons), previous);
  gtk_container_add(GTK_CONTAINER(buttons), next);
  gtk_container_add(GTK_CONTAINER(row), GTK_WIDGET(made.entry));
  gtk_container_add(GTK_CONTAINER(row), buttons);
  gtk_container_add(GTK_CONTAINER(row), GTK_WIDGET(made.count));
  gtk_container_add(GTK_CONTAINER(made.bar), row);
  gtk_search_bar_connect_entry(made.bar, made.entry);
  gtk_search_bar_set_show_close_button(made.bar, TRUE);
  gtk_box_pack_start(entry.content, GTK_WIDGET(made.bar), FALSE, FALSE, 0);
  gtk_widget_show_all(GTK_WIDGET(made.bar));
  // The bar gives its field the focus as soon as it opens, before its
  // revealer has mapped it; the key releases that follow then go to the
  // field, which must be realized by then.
  gtk_widget_realize(GTK_WIDGET(made.entry));

  connect(made.entry, "search-changed", &on_search_changed, ref);
  connect(made.entry, "activate", &on_next, ref);
  connect(made.entry, "next-match", &on_next, ref);
  connect(made.entry, "previous-match", &on_previous, ref);
  connect(made.entry, "key-press-event", &on_field_key, ref);
  connect(next, "clicked", &on_next, ref);
  connect(previous, "clicked", &on_previous, ref);
  connect(made.bar, "notify::search-mode-enabled", &on_mode_changed, ref);
  connect(finder(entry), "counted-matches", &on_counted, ref);
  connect(finder(entry), "failed-to-find-text", &on_not_found, ref);
  entry.find_bar = made;
  return *entry.find_bar;
}

void open_find_bar(Runtime& runtime, WindowEntry& entry) {
  auto& bar = entry.find_bar ? *entry.find_bar : make_find_bar(runtime, entry);
  if (!gtk_search_bar_get_search_mode(bar.bar)) {
    gtk_search_bar_set_search_mode(bar.bar, TRUE);
    // Opened again on the text of last time, as browsers do: marked anew,
    // selected, so that typing replaces it.
    if (!bar.text.empty()) {
      gtk_entry_set_text(bar.entry, bar.text.c_str());
      search(entry);
    }
  }
  gtk_widget_grab_focus(GTK_WIDGET(bar.entry));
}

bool on_page_left_key(Runtime& runtime, WindowEntry& entry, const GdkEventKey& event) {
  const auto mods = event.state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event.keyval);
  if (key == GDK_KEY_f && mods == GDK_CONTROL_MASK) {
    open_find_bar(runtime, entry);
    return true;
  }
  if (key == GDK_KEY_F3 && (mods == 0 || mods == GDK_SHIFT_MASK)) {
    if (!find_bar_open(entry)) {
      open_find_bar(runtime, entry);
    } else {
      step(entry, mods == GDK_SHIFT_MASK);
    }
    return true;
  }
  if (key == GDK_KEY_Escape && mods == 0 && find_bar_open(entry)) {
    gtk_search_bar_set_search_mode(entry.find_bar->bar, FALSE);
    return true;
  }
  return false;
}

}  // namespace

void install_find_bar(Runtime& runtime, WindowEntry& entry) {
  if (!entry.settings.find_bar) return;
  on_keys_the_page_left(runtime, entry, &on_page_left_key);
}

}  // namespace gtk

}  // namespace korrid::shell
