#include "gtk/page_keys.h"

#include "base/trampoline.h"
#include "gtk/runtime.h"

namespace korrid::shell::gtk {

namespace {

struct KeyWatch {
  RuntimeRef ref;
  PageLeftKey act;
};

// WebKit's own handler takes every key press and hands it to the page;
// when the page did not handle it, WebKit sends the same event through GTK
// once more, and then its handler lets it pass. A handler run after
// WebKit's therefore sees exactly the keys the page left.
extern "C" gboolean on_key_after_page(GtkWidget*, GdkEventKey* event, gpointer data) {
  return trampoline("a key the page left", FALSE, [&]() -> gboolean {
    auto* watch = static_cast<KeyWatch*>(data);
    auto runtime = watch->ref.runtime.lock();
    auto* entry = runtime && !runtime->exiting ? find_window(*runtime, watch->ref.label) : nullptr;
    return entry && watch->act(*runtime, *entry, *event);
  });
}

}  // namespace

void on_keys_the_page_left(Runtime& runtime, WindowEntry& entry, PageLeftKey act) {
  g_signal_connect_data(entry.view, "key-press-event", G_CALLBACK(&on_key_after_page),
                        new KeyWatch{{runtime.self, entry.label}, act},
                        &glib::closure_notify<KeyWatch>, G_CONNECT_AFTER);
}

}  // namespace korrid::shell::gtk
