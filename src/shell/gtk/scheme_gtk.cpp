// The application's own origin, korrid://localhost/, serving the local
// content of the manifest.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/trampoline.h"
#include "gtk/runtime.h"
#include "local_content.h"

namespace korrid::shell::gtk {

namespace {

constexpr const char* kScheme = "korrid";

extern "C" void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  trampoline("a korrid: request", [&] {
    auto* runtime = static_cast<Runtime*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto body = local_response(runtime->manifest.local_content, path ? path : "/");
    if (!body) {
      OwnedError error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no local content"));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    auto bytes = std::make_unique<std::string>(std::move(*body));
    const auto size = static_cast<gssize>(bytes->size());
    // The stream frees the text with itself.
    auto stream = adopt(g_memory_input_stream_new_from_data(bytes->data(), size,
                                                            &glib::destroy_notify<std::string>));
    bytes.release();
    webkit_uri_scheme_request_finish(request, stream.get(), size, "text/html");
  });
}

}  // namespace

void register_local_content_scheme(Runtime& runtime) {
  auto* context = runtime.web_context.get();
  webkit_web_context_register_uri_scheme(context, kScheme, &on_scheme_request, &runtime, nullptr);
  // Measured: by default an http page in the same context can frame a
  // custom-scheme page. As a local scheme it can't be loaded by remote pages
  // at all, and display isolation keeps other schemes from showing it.
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_local(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, kScheme);
}

}  // namespace korrid::shell::gtk
