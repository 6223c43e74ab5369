#include "shell/notification_service.h"

#include "access.h"
#include "bridge.h"
#include "notification_backend.h"

namespace korrid::shell {

namespace {

// No page may raise notifications (the permission table grants nothing),
// and the page is told so as a browser tells it for a denied permission: the
// permission reads "denied", asking for it answers "denied", and a
// notification made anyway fires its error event and shows nothing. A page
// can then show its own hint that notifications are off. The bridge's
// commands stay, for a page that calls them itself.
constexpr std::string_view kPageScript = R"js((() => {
  const bridge = window.__KORRID__;
  if (!bridge) return;
  class Notification extends EventTarget {
    #title; #options;
    constructor(title, options = {}) {
      super();
      if (arguments.length < 1) throw new TypeError("Notification: a title is required");
      this.#title = String(title);
      this.#options = options === null || typeof options !== "object" ? {} : options;
      this.onclick = this.onshow = this.onerror = this.onclose = null;
      // After the page's own code has set its handlers, as in a browser.
      setTimeout(() => this.#fire("error"), 0);
    }
    #fire(type) {
      const event = new Event(type);
      const handler = this["on" + type];
      if (typeof handler === "function") handler.call(this, event);
      this.dispatchEvent(event);
    }
    get title() { return this.#title; }
    get body() { return this.#options.body === undefined ? "" : String(this.#options.body); }
    get tag() { return this.#options.tag === undefined ? "" : String(this.#options.tag); }
    get icon() { return this.#options.icon === undefined ? "" : String(this.#options.icon); }
    get data() { return this.#options.data === undefined ? null : this.#options.data; }
    close() {}
    static get permission() { return "denied"; }
    static requestPermission(callback) {
      // The legacy form takes a callback, called with the answer.
      if (typeof callback === "function") setTimeout(() => callback("denied"), 0);
      return Promise.resolve("denied");
    }
  }
  Object.defineProperty(window, "Notification",
                        {value: Notification, writable: true, configurable: true, enumerable: false});
})();
)js";

class NotificationPlugin final : public Service {
 public:
  std::string_view name() const override { return "notification"; }
  Result<void> initialize(AppHandle& app) override {
    app.manage(Access::notification_service(app));
    extend_pages(app, {.script = std::string(kPageScript), .commands = notification_commands()});
    return {};
  }
};

}  // namespace

Result<void> NotificationService::Builder::show() const {
  const auto& manifest = service_.app_.manifest();
  AppHandle app = service_.app_;
  return show_app_notification(app, {
      .app_name = manifest.display_name,
      .application_id = manifest.application_id,
      .title = title_.value_or(manifest.display_name),
      .body = body_.value_or(""),
  });
}

std::vector<std::string> notification_commands() {
  // The service's commands, which a page that calls them is refused like
  // any other rather than told that no such command exists.
  return {"plugin:notification|notify", "plugin:notification|request_permission",
          "plugin:notification|is_permission_granted"};
}

std::unique_ptr<Service> notification_service() { return std::make_unique<NotificationPlugin>(); }

}  // namespace korrid::shell
