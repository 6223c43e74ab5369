#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>

#include "shell/gtk/runtime.h"
#include "shell/window.h"

namespace korrid::shell {

namespace gtk {

namespace {

// Callbacks carry the runtime and the label, never the entry: the entry
// goes away with the window, and a late signal must find nothing.
struct WindowRef {
  std::weak_ptr<Runtime> runtime;
  std::string label;
};

extern "C" void free_window_ref(gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }

template <class F>
void guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    std::cerr << "korrid-cloud: " << what << ": " << e.what() << "\n";
  } catch (...) {
    std::cerr << "korrid-cloud: " << what << " failed\n";
  }
}

extern "C" gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  auto runtime = ref->runtime.lock();
  if (!runtime || runtime->exiting) return FALSE;
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  guarded("close handler", [&] {
    if (runtime->window_event_handler) {
      Window window(runtime->handle(), ref->label);
      runtime->window_event_handler(window, event);
    }
  });
  return event.close_prevented() ? TRUE : FALSE;
}

extern "C" void on_destroy(GtkWidget*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  auto runtime = ref->runtime.lock();
  if (!runtime) return;
  auto it = runtime->windows.find(ref->label);
  if (it == runtime->windows.end()) return;
  auto entry = std::move(it->second);
  runtime->windows.erase(it);
  if (runtime->exiting) return;
  guarded("window handler", [&] {
    if (runtime->window_event_handler) {
      WindowEvent event(WindowEvent::Kind::Destroyed);
      Window window(runtime->handle(), entry->label);
      runtime->window_event_handler(window, event);
    }
  });
  if (runtime->windows.empty()) {
    // The shell's own exit request carries no status.
    std::weak_ptr<Runtime> weak = runtime;
    post_to_ui([weak] {
      auto rt = weak.lock();
      if (!rt || !rt->windows.empty() || rt->exiting) return;
      RunEvent event(RunEvent::Kind::ExitRequested, std::nullopt);
      AppHandle app = rt->handle();
      if (rt->run_event_callback) rt->run_event_callback(app, event);
      if (!event.exit_prevented()) end_process(*rt, 0);
    });
  }
}

extern "C" gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  if (auto runtime = ref->runtime.lock())
    if (auto* entry = find_window(*runtime, ref->label))
      entry->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

template <class Handler>
void connect(gpointer instance, const char* signal, Handler handler, const WindowRef& ref) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new WindowRef(ref),
                        &free_window_ref, GConnectFlags(0));
}

Result<WindowEntry*> lookup(const AppHandle& app, const std::string& label) {
  auto* entry = find_window(app.runtime(), label);
  if (!entry) return fail("window " + label + " does not exist");
  return entry;
}

}  // namespace

}  // namespace gtk

// --- WindowBuilder ---------------------------------------------------------

Result<Window> WindowBuilder::build() {
  Runtime& runtime = app_.runtime();
  if (gtk::find_window(runtime, settings_.label))
    return fail("a window labelled " + settings_.label + " already exists");
  if (settings_.drag_drop_handler)
    return fail("this shell has no native drag-and-drop handler; drops reach the page");
  if (!runtime.web_context) return fail("the web engine is not set up");

  auto entry = std::make_unique<WindowEntry>();
  entry->label = settings_.label;
  entry->settings = std::move(settings_);
  const auto& s = entry->settings;

  auto content = gtk::adopt(webkit_user_content_manager_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            runtime.web_context.get(), "user-content-manager",
                                            content.get(), nullptr));
  if (runtime.compositing == Compositing::Off) {
    // Before the first load, so that the page is painted on the CPU from
    // the start. Measured on WebKitGTK 2.50 with Mesa's llvmpipe: the web
    // process then starts no compositor and no GL threads, and the tree
    // needs about 90 MB less.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  entry->window = window;
  entry->view = view;

  gtk_window_set_title(window, s.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(s.width), static_cast<int>(s.height));
  if (s.min_size) {
    // The view's request is the floor GTK gives the window manager as the
    // minimum size; shrinking further is refused by both.
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(s.min_size->first),
                                static_cast<int>(s.min_size->second));
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  gtk::WindowRef ref{runtime.self, entry->label};
  gtk::connect(window, "delete-event", &gtk::on_delete_event, ref);
  gtk::connect(window, "destroy", &gtk::on_destroy, ref);
  gtk::connect(window, "window-state-event", &gtk::on_window_state, ref);

  WindowEntry& placed = *entry;
  runtime.windows.emplace(placed.label, std::move(entry));
  runtime.had_window = true;
  gtk::install_navigation_hooks(runtime, placed);
  gtk::install_page_bridge(runtime, placed, content.get());

  webkit_web_view_load_uri(view, placed.settings.url.href().c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (placed.settings.visible) {
    // A window built because another launch asked for us (a --hidden
    // instance has none yet) maps with that launch's token, so the window
    // manager gives it focus as it would to the launch itself.
    if (!runtime.pending_activation_token.empty()) {
      gtk_window_set_startup_id(window, runtime.pending_activation_token.c_str());
      runtime.pending_activation_token.clear();
    }
    gtk_widget_show(GTK_WIDGET(window));
  }
  return Window(app_, placed.label);
}

// --- Window ----------------------------------------------------------------

Result<void> Window::show() {
  auto entry = gtk::lookup(app_, label_);
  if (!entry) return std::unexpected(entry.error());
  gtk_widget_show(GTK_WIDGET((*entry)->window));
  return {};
}

Result<void> Window::hide() {
  auto entry = gtk::lookup(app_, label_);
  if (!entry) return std::unexpected(entry.error());
  gtk_widget_hide(GTK_WIDGET((*entry)->window));
  return {};
}

Result<void> Window::unminimize() {
  auto entry = gtk::lookup(app_, label_);
  if (!entry) return std::unexpected(entry.error());
  gtk_window_deiconify((*entry)->window);
  return {};
}

Result<void> Window::set_focus() {
  auto entry = gtk::lookup(app_, label_);
  if (!entry) return std::unexpected(entry.error());
  Runtime& runtime = app_.runtime();
  if (!runtime.pending_activation_token.empty()) {
    // The token of the launch that asked for us is what lets the window
    // manager hand over focus to a window of another process.
    gtk_window_set_startup_id((*entry)->window, runtime.pending_activation_token.c_str());
    runtime.pending_activation_token.clear();
  }
  gtk_window_present((*entry)->window);
  return {};
}

Result<void> Window::navigate(const url::Url& target) {
  auto entry = gtk::lookup(app_, label_);
  if (!entry) return std::unexpected(entry.error());
  webkit_web_view_load_uri((*entry)->view, target.href().c_str());
  return {};
}

Result<bool> Window::is_visible() const {
  auto entry = gtk::lookup(app_, label_);
  if (!entry) return std::unexpected(entry.error());
  return gtk_widget_get_visible(GTK_WIDGET((*entry)->window)) != FALSE;
}

Result<bool> Window::is_minimized() const {
  auto entry = gtk::lookup(app_, label_);
  if (!entry) return std::unexpected(entry.error());
  return (*entry)->minimized;
}

}  // namespace korrid::shell
