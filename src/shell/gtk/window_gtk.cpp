#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

#include "base/trampoline.h"
#include "shell/window.h"
#include "gtk/runtime.h"

namespace korrid::shell {

namespace gtk {

namespace {

// Offers a close request to the application's handler; true when it let
// the window close.
bool close_allowed(Runtime& runtime, const std::string& label) {
  WindowEvent event;
  if (runtime.window_event_handler) {
    Window window = Access::window(runtime.handle(), label);
    runtime.window_event_handler(window, event);
  }
  return !Access::close_prevented(event);
}

extern "C" gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  // Dropped, the request leaves the window where it is.
  return trampoline("delete-event", TRUE, [&]() -> gboolean {
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    if (!runtime || runtime->exiting) return FALSE;
    if (!close_allowed(*runtime, ref->label)) return TRUE;
    auto* entry = find_window(*runtime, ref->label);
    if (!entry) return FALSE;
    // The page may hold unsaved work: WebKit runs its beforeunload, asks
    // with its own dialog when the page wants to, and answers with "close"
    // when the window may go. A view without a web process closes at once.
    entry->close_asked = true;
    webkit_web_view_try_close(entry->view);
    return TRUE;
  });
}

// The page agreed to close (try_close), or called window.close() itself,
// which WebKit lets through only after the page's beforeunload.
extern "C" void on_page_close(WebKitWebView*, gpointer data) {
  trampoline("close", [&] {
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    if (!runtime || runtime->exiting) return;
    auto* entry = find_window(*runtime, ref->label);
    if (!entry || leave_question_answered(*runtime, *entry)) return;
    if (!entry->close_asked && !close_allowed(*runtime, ref->label)) return;
    close_window_later(*runtime, ref->label);
  });
}

// A window the page asked for maps once the engine has set it up.
extern "C" void on_ready_to_show(WebKitWebView*, gpointer data) {
  trampoline("ready-to-show", [&] {
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    if (!runtime || runtime->exiting) return;
    if (auto* entry = find_window(*runtime, ref->label); entry && entry->settings.visible)
      gtk_widget_show(GTK_WIDGET(entry->window));
  });
}

extern "C" void on_destroy(GtkWidget*, gpointer data) {
  trampoline("destroy", [&] {
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    if (!runtime) return;
    auto it = runtime->windows.find(ref->label);
    if (it == runtime->windows.end()) return;
    auto entry = std::move(it->second);
    runtime->windows.erase(it);
    if (runtime->exiting) return;
    leave_question_window_gone(*runtime, ref->label);
    if (runtime->windows.empty()) {
      // The shell's own exit request carries no status.
      std::weak_ptr<Runtime> weak = runtime;
      post_to_ui([weak] {
        auto rt = weak.lock();
        if (rt && rt->windows.empty()) request_exit(*rt, std::nullopt);
      });
    }
  });
}

// The compositor's first configure of a surface mapped anew carries the size
// GTK first gave it; asking for the remembered one in answer to that is a
// resize of the client's own, which a floating window takes.
extern "C" gboolean on_configure_event(GtkWidget*, GdkEvent*, gpointer data) {
  return trampoline("configure-event", FALSE, [&]() -> gboolean {
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    if (!runtime) return FALSE;
    auto* entry = find_window(*runtime, ref->label);
    if (!entry || !entry->size_after_map) return FALSE;
    // After GTK has taken the configured size in, not before.
    post_to_ui([weak = ref->runtime, label = ref->label] {
      auto live = weak.lock();
      if (!live) return;
      auto* e = find_window(*live, label);
      if (!e || !e->size_after_map) return;
      auto [width, height] = *e->size_after_map;
      e->size_after_map.reset();
      gtk_window_resize(e->window, width, height);
    });
    return FALSE;
  });
}

LoadFailed::Domain domain_of(const GError* error) {
  using Domain = LoadFailed::Domain;
  if (error->domain == WEBKIT_NETWORK_ERROR || error->domain == G_IO_ERROR ||
      error->domain == G_RESOLVER_ERROR)
    return Domain::Network;
  if (error->domain == G_TLS_ERROR) return Domain::Tls;
  if (error->domain == WEBKIT_POLICY_ERROR) return Domain::Policy;
  if (error->domain == WEBKIT_DOWNLOAD_ERROR) return Domain::Download;
  return Domain::Other;
}

bool is_cancellation(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
}

// Shows `page`, HTML of the application's own, standing for `address`.
void show_local_page(Runtime& runtime, const std::string& label, std::string address,
                     std::string page) {
  // The view is not loaded from inside the engine's own notification.
  post_to_ui([weak = runtime.self, label, address = std::move(address), page = std::move(page)] {
    auto rt = weak.lock();
    auto* e = rt && !rt->exiting ? find_window(*rt, label) : nullptr;
    if (!e) return;
    e->stands_for = address;
    e->local_page_loading = true;
    // No address of its own (about:blank): it runs with none of the
    // server's rights, and its link to the address is an ordinary
    // navigation that the navigation hook sees like any other.
    webkit_web_view_load_html(e->view, page.c_str(), nullptr);
  });
}

// The address the window stands for, as the web-process hook sees it.
std::optional<url::Url> standing_address(const WindowEntry& entry) {
  if (entry.stands_for) {
    if (auto parsed = url::parse(*entry.stands_for)) return *parsed;
  }
  const char* shown = webkit_web_view_get_uri(entry.view);
  if (shown && *shown) {
    if (auto parsed = url::parse(shown)) return *parsed;
  }
  return entry.settings.url;
}

extern "C" void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
  trampoline("web-process-terminated", [&] {
    const auto at = std::chrono::steady_clock::now();
    // Ended because we asked for it: nothing to recover.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    if (!runtime || runtime->exiting) return;
    auto* entry = find_window(*runtime, ref->label);
    if (!entry || !entry->settings.on_web_process_ended) return;
    WebProcessEnded event{.cause = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                       ? WebProcessEnded::Cause::ExceededMemoryLimit
                                       : WebProcessEnded::Cause::Crashed,
                          .at = at,
                          .address = standing_address(*entry)};
    auto hook = entry->settings.on_web_process_ended;
    AfterWebProcessEnded answer = hook(event);
    if (answer.action == AfterWebProcessEnded::Action::Wait || !event.address) return;
    // The view is not reloaded from inside the engine's own notification.
    post_to_ui([weak = ref->runtime, label = ref->label, address = event.address->href(),
                answer = std::move(answer)]() mutable {
      auto rt = weak.lock();
      auto* e = rt && !rt->exiting ? find_window(*rt, label) : nullptr;
      if (!e) return;
      if (answer.action == AfterWebProcessEnded::Action::ShowPage) {
        show_local_page(*rt, label, address, std::move(answer.page));
      } else {
        e->stands_for.reset();
        webkit_web_view_load_uri(e->view, address.c_str());
      }
    });
  });
}

extern "C" void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  trampoline("load-changed", [&] {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    auto* entry = runtime ? find_window(*runtime, ref->label) : nullptr;
    if (!entry) return;
    // Any page but the local one shows what it is itself.
    if (!std::exchange(entry->local_page_loading, false)) entry->stands_for.reset();
    const char* uri = webkit_web_view_get_uri(view);
    // The blank page a window starts on is no page of its own.
    if (uri && std::string_view(uri) != "about:blank") entry->awaiting_page = false;
  });
}

template <class Handler>
void connect(gpointer instance, const char* signal, Handler handler, const RuntimeRef& ref) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new RuntimeRef(ref),
                        &glib::closure_notify<RuntimeRef>, GConnectFlags(0));
}

bool clients_may_place_windows(GtkWindow* window) {
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
}

void remember_placement(WindowEntry& entry) {
  if (!gtk_widget_get_visible(GTK_WIDGET(entry.window))) return;
  WindowEntry::Placement placement;
  gtk_window_get_size(entry.window, &placement.width, &placement.height);
  placement.maximized = gtk_window_is_maximized(entry.window) != FALSE;
  if (clients_may_place_windows(entry.window)) {
    int x = 0, y = 0;
    gtk_window_get_position(entry.window, &x, &y);
    placement.position = {x, y};
  }
  entry.hidden_at = placement;
}

// Before a hidden window maps again: the size and place it had.
void restore_placement(WindowEntry& entry) {
  if (!entry.hidden_at || gtk_widget_get_visible(GTK_WIDGET(entry.window))) return;
  const auto placement = *entry.hidden_at;
  entry.hidden_at.reset();
  if (placement.maximized) {
    gtk_window_maximize(entry.window);
    return;
  }
  gtk_window_unmaximize(entry.window);
  if (placement.width > 0 && placement.height > 0) {
    gtk_window_resize(entry.window, placement.width, placement.height);
    if (!clients_may_place_windows(entry.window))
      entry.size_after_map = {placement.width, placement.height};
  }
  if (placement.position) gtk_window_move(entry.window, placement.position->first, placement.position->second);
}

Result<WindowEntry*> lookup(const AppHandle& app, const std::string& label) {
  auto* entry = find_window(Access::runtime(app), label);
  if (!entry) return fail("window " + label + " does not exist");
  return entry;
}

// Carries out `act` on the window, or fails when it has gone.
template <class Act>
Result<void> act_on(const AppHandle& app, const std::string& label, Act act) {
  auto entry = lookup(app, label);
  if (!entry) return std::unexpected(entry.error());
  act(**entry);
  return {};
}

}  // namespace

void report_load_failure(Runtime& runtime, const std::string& label, const char* failing_uri,
                         const GError* error) {
  auto* entry = runtime.exiting ? nullptr : find_window(runtime, label);
  if (!entry || !entry->settings.on_load_failed || !error) return;
  LoadFailed failed{.address = std::nullopt,
                    .domain = domain_of(error),
                    .cancelled = is_cancellation(error)};
  if (failing_uri)
    if (auto parsed = url::parse(failing_uri)) failed.address = std::move(*parsed);
  auto hook = entry->settings.on_load_failed;
  std::optional<std::string> page = hook(failed);
  if (!page || !failed.address) return;
  show_local_page(runtime, label, failed.address->href(), std::move(*page));
}

void close_window_later(Runtime& runtime, std::string label) {
  // Later, because WebKit is still inside the signal of the view that goes.
  post_to_ui([weak = runtime.self, label = std::move(label)] {
    auto rt = weak.lock();
    if (!rt || rt->exiting) return;
    if (auto* entry = find_window(*rt, label)) gtk_widget_destroy(GTK_WIDGET(entry->window));
  });
}

}  // namespace gtk

// --- WindowBuilder ---------------------------------------------------------

Result<Window> WindowBuilder::build() {
  Runtime& runtime = Access::runtime(app_);
  if (std::this_thread::get_id() != runtime.ui_thread)
    return fail("windows are built on the UI thread (use AppHandle::spawn)");
  if (gtk::find_window(runtime, settings_->label))
    return fail("a window labelled " + settings_->label + " already exists");
  if (settings_->drag_drop_handler)
    return fail("this shell has no native drag-and-drop handler; drops reach the page");
  if (auto engine = gtk::ensure_web_context(runtime); !engine) return std::unexpected(engine.error());

  auto entry = std::make_unique<WindowEntry>();
  entry->label = settings_->label;
  entry->settings = std::move(*settings_);
  const auto& s = entry->settings;

  NewWindowEngine* request = std::exchange(entry->settings.request, nullptr);
  if (request && request->built) return fail("a window was already built for this request");

  // A view for a page's request shares the requesting view's web process
  // and session, which is what makes it the page's window (opener,
  // window.open() returning it); it takes its web context from that view.
  // Measured on WebKitGTK 2.50: the web process runs such a page with the
  // requesting view's content manager whatever the new view is given, so
  // it is given that one, and everything of ours on a manager serves every
  // view that shares it.
  auto content = request ? glib::add_reference(webkit_web_view_get_user_content_manager(request->requester))
                         : gtk::adopt(webkit_user_content_manager_new());
  auto* view = WEBKIT_WEB_VIEW(
      request ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", request->requester,
                             "user-content-manager", content.get(), nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", runtime.web_context.get(),
                             "user-content-manager", content.get(), nullptr));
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
  entry->content = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(entry->content, GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->content));

  gtk::RuntimeRef ref{runtime.self, entry->label};
  gtk::connect(window, "delete-event", &gtk::on_delete_event, ref);
  gtk::connect(window, "destroy", &gtk::on_destroy, ref);
  gtk::connect(view, "close", &gtk::on_page_close, ref);
  gtk::connect(view, "web-process-terminated", &gtk::on_web_process_terminated, ref);
  gtk::connect(view, "load-changed", &gtk::on_load_changed, ref);
  entry->awaiting_page = request != nullptr;
  if (request) gtk::connect(view, "ready-to-show", &gtk::on_ready_to_show, ref);
  gtk::connect(window, "configure-event", &gtk::on_configure_event, ref);

  WindowEntry& placed = *entry;
  runtime.windows.emplace(placed.label, std::move(entry));
  gtk::install_navigation_hooks(runtime, placed);
  gtk::install_page_bridge(runtime, placed, content.get());
  gtk::install_user_activation(placed, content.get());
  gtk::install_placement(runtime, placed);
  gtk::install_find_bar(runtime, placed);
  gtk::install_printing(runtime, placed);
  gtk::install_spell_checking(runtime, placed);
  gtk::install_leave_question(runtime, placed);
  gtk::install_browser_keys(runtime, placed, content.get());
  gtk::install_zoom(runtime, placed);

  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(placed.content));
  if (request) {
    // The engine loads the target once the hook hands it the view.
    request->built = view;
    // It must not be mapped before the engine says so.
    return Access::window(app_, placed.label);
  }
  webkit_web_view_load_uri(view, placed.settings.url.href().c_str());
  if (placed.settings.visible) {
    if (!placed.settings.activation_token.empty())
      gtk_window_set_startup_id(window, placed.settings.activation_token.c_str());
    gtk_widget_show(GTK_WIDGET(window));
  }
  return Access::window(app_, placed.label);
}

// --- Window ----------------------------------------------------------------

Result<void> Window::show() {
  return gtk::act_on(app_, label_, [](WindowEntry& entry) {
    gtk::restore_placement(entry);
    gtk_widget_show(GTK_WIDGET(entry.window));
  });
}

Result<void> Window::hide() {
  return gtk::act_on(app_, label_, [](WindowEntry& entry) {
    gtk::remember_placement(entry);
    gtk_widget_hide(GTK_WIDGET(entry.window));
  });
}

Result<void> Window::unminimize() {
  return gtk::act_on(app_, label_,
                     [](WindowEntry& entry) { gtk_window_deiconify(entry.window); });
}

Result<void> Window::set_focus(std::string_view activation_token) {
  auto entry = gtk::lookup(app_, label_);
  if (!entry) return std::unexpected(entry.error());
  GtkWindow* window = (*entry)->window;
  gtk::restore_placement(**entry);
  if (!activation_token.empty()) {
    gtk_window_set_startup_id(window, std::string(activation_token).c_str());
  } else if (!gtk::clients_may_place_windows(window)) {
    // Without a token GTK on Wayland would ask the compositor for one in
    // our own name, waiting on the UI thread for an answer that cannot give
    // us the focus: focus is the compositor's to give, with a launch's token.
    gtk_widget_show(GTK_WIDGET(window));
    return fail("the compositor gives the focus only for an activation token");
  }
  gtk_window_present(window);
  return {};
}

Result<void> Window::navigate(const url::Url& target) {
  auto entry = gtk::lookup(app_, label_);
  if (!entry) return std::unexpected(entry.error());
  webkit_web_view_load_uri((*entry)->view, target.href().c_str());
  return {};
}

}  // namespace korrid::shell
