// Keys the window acts on only when the page left them unhandled, as a
// browser lets a hosted application's own shortcuts win.
#pragma once

#include <gtk/gtk.h>

namespace korrid::shell {

struct Runtime;
struct WindowEntry;

namespace gtk {

// Answers true when it acted on the key.
using PageLeftKey = bool (*)(Runtime& runtime, WindowEntry& entry, const GdkEventKey& event);

// `act` sees each key press the window's page did not handle (no
// preventDefault, nothing the page's own editing did with it).
void on_keys_the_page_left(Runtime& runtime, WindowEntry& entry, PageLeftKey act);

}  // namespace gtk
}  // namespace korrid::shell
