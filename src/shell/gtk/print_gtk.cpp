// Printing: the print dialog proposes the application's folder and name
// for a print to a file, where GTK would propose the working directory.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/trampoline.h"
#include "shell/window.h"
#include "gtk/page_keys.h"
#include "gtk/runtime.h"

namespace korrid::shell {

namespace gtk {

namespace {

void propose_file(WindowEntry& entry, WebKitPrintOperation* operation) {
  const char* title = webkit_web_view_get_title(entry.view);
  auto hook = entry.settings.on_print;
  auto proposal = hook(title ? title : "");
  if (!proposal) return;
  GtkPrintSettings* given = webkit_print_operation_get_print_settings(operation);
  auto settings = adopt(given ? gtk_print_settings_copy(given) : gtk_print_settings_new());
  // The whole file as a URI, which GTK's file printer takes as it is; it
  // changes the extension itself when the user picks another format.
  // Measured on GTK 3.24: its folder setting, documented as a URI, given
  // as one leaves the dialog with no file at all.
  auto file = proposal->folder / (proposal->name + ".pdf");
  GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  if (!uri) return;
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
  webkit_print_operation_set_print_settings(operation, settings.get());
}

// The page's window.print(): WebKit's own handler, after this one, runs
// the dialog.
extern "C" gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  return trampoline("print", FALSE, [&]() -> gboolean {
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    auto* entry = runtime && !runtime->exiting ? find_window(*runtime, ref->label) : nullptr;
    if (entry) propose_file(*entry, operation);
    return FALSE;
  });
}

bool on_page_left_key(Runtime& runtime, WindowEntry& entry, const GdkEventKey& event) {
  const auto mods = event.state & gtk_accelerator_get_default_mod_mask();
  if (gdk_keyval_to_lower(event.keyval) != GDK_KEY_p || mods != GDK_CONTROL_MASK) return false;
  // Not from inside the key's handling: WebKit hands us the key from its
  // own answer to the page, and the dialog runs a loop of its own until it
  // is answered.
  post_to_ui([weak = runtime.self, label = entry.label] {
    auto live = weak.lock();
    auto* e = live && !live->exiting ? find_window(*live, label) : nullptr;
    if (!e) return;
    auto operation = adopt(webkit_print_operation_new(e->view));
    propose_file(*e, operation.get());
    // The window may be gone when the dialog returns: nothing of it is
    // used after.
    webkit_print_operation_run_dialog(operation.get(), e->window);
  });
  return true;
}

}  // namespace

void install_printing(Runtime& runtime, WindowEntry& entry) {
  if (!entry.settings.on_print) return;
  g_signal_connect_data(entry.view, "print", G_CALLBACK(&on_print),
                        new RuntimeRef{runtime.self, entry.label},
                        &glib::closure_notify<RuntimeRef>, GConnectFlags(0));
  on_keys_the_page_left(runtime, entry, &on_page_left_key);
}

}  // namespace gtk

}  // namespace korrid::shell
