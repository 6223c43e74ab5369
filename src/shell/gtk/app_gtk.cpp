#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/trampoline.h"
#include "platform/file_commit.h"
#include "shell/app.h"
#include "shell/window.h"
#include "gtk/runtime.h"
#include "run_loop.h"

namespace korrid::shell {

namespace gtk {

namespace {

struct Posted {
  std::function<void()> fn;
};

extern "C" gboolean run_posted(gpointer data) {
  return trampoline("a deferred task", G_SOURCE_REMOVE, [&] {
    static_cast<Posted*>(data)->fn();
    return G_SOURCE_REMOVE;
  });
}

std::filesystem::path app_folder(const char* base, const std::string& application_id) {
  return std::filesystem::path(base) / application_id;
}

}  // namespace

Result<void> ensure_web_context(Runtime& runtime) {
  // Made with the first window, not at start: telling the cookie store
  // where it lives starts WebKit's network process, which a start at login
  // that shows no window has no use for.
  if (runtime.web_context) return {};
  follow_desktop_color_scheme(runtime);
  // Site data and cookies live in folders of our own, and cookies go to a
  // SQLite store: WebKitGTK keeps them in memory unless told otherwise, and
  // a sign-in must survive a restart.
  auto data = app_folder(g_get_user_data_dir(), runtime.manifest.application_id);
  auto cache = app_folder(g_get_user_cache_dir(), runtime.manifest.application_id);
  auto manager = adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  if (!manager) return fail("cannot create the web data manager");
  std::error_code error;
  std::filesystem::create_directories(data, error);
  if (error) return fail("cannot create " + data.string() + ": " + error.message());
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()),
      (data / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  runtime.web_context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  if (!runtime.web_context) return fail("cannot create the web context");
  // Before the first web process starts: a remote page then runs where it
  // cannot read the user's files.
  webkit_web_context_set_sandbox_enabled(runtime.web_context.get(), TRUE);
  register_local_content_scheme(runtime);
  install_download_handling(runtime);
  return {};
}

namespace {

GObjectPtr<GdkPixbuf> pixbuf_from(const Image& image) {
  glib::GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
  return adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                         image.height, image.width * 4));
}

void set_default_icon(const Runtime& runtime) {
  if (!runtime.manifest.default_window_icon) return;
  std::vector<GObjectPtr<GdkPixbuf>> pixbufs;
  for (const auto& image : *runtime.manifest.default_window_icon)
    pixbufs.push_back(pixbuf_from(image));
  // GTK takes references of its own to what the list holds.
  glib::GListPtr list;
  for (auto it = pixbufs.rbegin(); it != pixbufs.rend(); ++it)
    list.reset(g_list_prepend(list.release(), it->get()));
  gtk_window_set_default_icon_list(list.get());
}

// A session bus address that leads nowhere (its folder was removed, the bus
// ended) is found out once, at start, before anything else uses the bus.
// Left as it is, WebKit's sandbox aborts the application when it builds the
// first web process: bubblewrap cannot bind the missing folder for the D-Bus
// proxy. An address of a transport nobody has makes every client, ours, the
// accessibility bridge's and the sandbox proxy's, fail at once instead, and
// none of them starts a bus of its own as an unset address would have them.
void check_session_bus(Runtime& runtime) {
  OwnedError error;
  // The connection is GLib's shared one; later users get it at once.
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (bus) {
    runtime.session_bus = std::move(bus);
    return;
  }
  runtime.session_bus_error = error.text();
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
}

extern "C" gboolean on_loop_ready(gpointer data) {
  return trampoline("the loop's first turn", G_SOURCE_REMOVE, [&] {
    auto& runtime = *static_cast<Runtime*>(data);
    runtime.loop_running = true;
    if (auto failed = start_application(runtime.setup, runtime.handle()))
      end_process(runtime, *failed);
    return G_SOURCE_REMOVE;
  });
}

}  // namespace

}  // namespace gtk

StateStore& state_store(Runtime& runtime) { return runtime.state; }
AppParts& app_parts(Runtime& runtime) { return runtime; }

namespace gtk {

void post_to_ui(std::function<void()> fn) {
  // g_idle_add is safe from any thread and always defers, even when called
  // on the UI thread itself, which is what a detached task means.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &run_posted, new Posted{std::move(fn)},
                  &glib::destroy_notify<Posted>);
}

WindowEntry* find_window(Runtime& runtime, std::string_view label) {
  auto it = runtime.windows.find(label);
  return it == runtime.windows.end() ? nullptr : it->second.get();
}

namespace {

void clean_up(Runtime& runtime) {
  runtime.exiting = true;
  report_pending_placements(runtime);
  // Downloads still under way are not finished files: nothing of them may
  // stay in the user's folders.
  platform::PendingFile::discard_all();
  // The web processes are ended by WebKit before anything of ours goes.
  // Left to find out by themselves, they learn of our end from their
  // connection to us and, at the same moment, from their D-Bus connections,
  // which run through the sandbox's bus proxy (xdg-dbus-proxy, a child of
  // ours that ends with us). A web process still setting up, in about its
  // first tenth of a second on screen, then has the bus closed under calls
  // in flight and prints GLib criticals on its way out. Ended first it says
  // nothing, and loses nothing: site data and cookies live in the network
  // process, which has written them as they came.
  for (auto& [label, entry] : runtime.windows) webkit_web_view_terminate_web_process(entry->view);
  std::vector<GtkWindow*> windows;
  for (auto& [label, entry] : runtime.windows) windows.push_back(entry->window);
  for (auto* window : windows) gtk_widget_destroy(GTK_WIDGET(window));
  std::fflush(stdout);
  std::fflush(stderr);
}

// The session ends us with SIGTERM at logout: we clean up as on Quit, then
// end by that signal, as the session expects.
extern "C" gboolean on_terminate(gpointer data) {
  return trampoline("SIGTERM", G_SOURCE_REMOVE, [&] {
    // The signal ends us whatever the clean-up met.
    (void)trampoline_result("the clean-up at SIGTERM", [&] { clean_up(*static_cast<Runtime*>(data)); });
    std::signal(SIGTERM, SIG_DFL);
    std::raise(SIGTERM);
    return G_SOURCE_REMOVE;
  });
}

}  // namespace

void end_process(Runtime& runtime, int status) {
  clean_up(runtime);
  std::exit(status);
}

void request_exit(Runtime& runtime, std::optional<int> status) {
  if (runtime.exiting) return;
  if (exit_allowed(runtime.run_event_callback, runtime.handle(), status))
    end_process(runtime, status.value_or(0));
}

}  // namespace gtk

// --- AppHandle -------------------------------------------------------------

const AppManifest& AppHandle::manifest() const { return runtime_->manifest; }

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  if (!gtk::find_window(*runtime_, label)) return std::nullopt;
  return Access::window(*this, std::string(label));
}

std::vector<Window> AppHandle::windows() const {
  std::vector<Window> all;
  for (const auto& [label, entry] : runtime_->windows) all.push_back(Access::window(*this, label));
  return all;
}

void AppHandle::spawn(std::function<void()> task) const { gtk::post_to_ui(std::move(task)); }

void AppHandle::exit(int status) const {
  auto runtime = runtime_;
  // The UI thread before the loop runs (a service while the application is
  // built) ends the process at once.
  if (std::this_thread::get_id() == runtime->ui_thread && !runtime->loop_running)
    gtk::end_process(*runtime, status);
  // Everything else is asked of the UI thread, the only one that may clean
  // up, since that destroys widgets. Before the loop runs the request waits
  // for its first turn, after the setup hook.
  gtk::post_to_ui([runtime, status] { gtk::request_exit(*runtime, status); });
}

// --- App and AppBuilder ----------------------------------------------------

void App::run(RunEventCallback on_run_event) {
  runtime_->run_event_callback = std::move(on_run_event);
  g_idle_add_full(G_PRIORITY_HIGH, &gtk::on_loop_ready, runtime_.get(), nullptr);
  g_unix_signal_add(SIGTERM, &gtk::on_terminate, runtime_.get());
  gtk_main();
  // gtk_main only returns if something quits the loop behind our back.
  gtk::end_process(*runtime_, 0);
}

Result<App> AppBuilder::build(AppManifest manifest) && {
  auto runtime = std::make_shared<Runtime>();
  runtime->self = runtime;
  static_cast<AppParts&>(*runtime) = Access::parts(std::move(*this), std::move(manifest));
  runtime->ui_thread = std::this_thread::get_id();

  // Services first, in order: the single-instance guard must end a second
  // launch before it opens a display connection or a window.
  AppHandle app = Access::handle(runtime);
  if (auto initialized = initialize_services(runtime->services, app); !initialized)
    return std::unexpected(initialized.error());

  gtk::check_session_bus(*runtime);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!display && !wayland) return fail("no display to show windows on (DISPLAY is not set)");
    return fail(std::string("cannot open display ") + (wayland ? wayland : display));
  }
  g_set_prgname(runtime->manifest.application_id.c_str());
  g_set_application_name(runtime->manifest.display_name.c_str());
  gtk::set_default_icon(*runtime);

  return Access::app(runtime);
}

}  // namespace korrid::shell
