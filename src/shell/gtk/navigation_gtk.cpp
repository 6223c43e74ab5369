// Navigation and new-window decisions of a window's web view.
//
// WebKitGTK asks for a navigation decision (decide-policy with a navigation
// action) before it says which frame is navigating: every iframe load asks
// too, and nothing in the decision tells them apart. Yet the window's own
// navigation must be stopped before its request is sent (a one-time sign-in
// link must not be used up by our window), while frames inside the page load
// in place. WebKit's content blocker does know the frame, and it acts before
// a request leaves. So the hook's answer is carried out through it: for each
// address the hook refuses, the window's content rules block that address as
// a document of the top frame, and only then is the decision let through. A
// frame loads the address; the window's own load is blocked before any
// request and fails with the content-blocker error, and that failure is when
// the refusal is known to be the window's and `on_refused` runs.
//
// Measured on WebKitGTK 2.50: rules added before a decision is answered apply
// to the load it lets through, also to the new request of a server redirect,
// whose decision comes before that request is sent.
//
// The rules live on the content manager, which a page shares with every
// window it opens, and WebKit applies them to the top frame of each of
// those windows. So the rules in force are the union of those windows'
// refusals, and a load one window allows waits until no rule of any of
// them covers it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/trampoline.h"
#include "shell/window.h"
#include "url/url.h"
#include "gtk/runtime.h"

namespace korrid::shell::gtk {

namespace {

// Measured: WebKitGTK reports a load stopped by a content rule as a policy
// error with this code, which WebKitError.h does not name.
constexpr int kBlockedByContentRule = 104;
// A page can ask for any number of refused addresses (each frame of an
// advertisement has its own); the oldest rules go once this many are held.
constexpr std::size_t kMaxRules = 128;
constexpr std::size_t kMaxRuleLength = 2048;

struct NavigationState;

// A policy decision until it is made. WebKit lets a load go on when the
// last reference to its decision goes undecided, so one dropped undecided
// here, on any path, an exception's included, is refused.
class PendingDecision {
 public:
  PendingDecision() = default;
  explicit PendingDecision(WebKitPolicyDecision* decision) : decision_(glib::add_reference(decision)) {}
  PendingDecision(PendingDecision&&) = default;
  PendingDecision& operator=(PendingDecision&& other) {
    refuse();
    decision_ = std::move(other.decision_);
    return *this;
  }
  ~PendingDecision() { refuse(); }

  void use() {
    if (auto decision = std::move(decision_)) webkit_policy_decision_use(decision.get());
  }
  void download() {
    if (auto decision = std::move(decision_)) webkit_policy_decision_download(decision.get());
  }
  void refuse() {
    if (auto decision = std::move(decision_)) webkit_policy_decision_ignore(decision.get());
  }
  // The engine makes the decision itself (the handler returns FALSE).
  void leave_to_engine() { decision_.reset(); }

 private:
  GObjectPtr<WebKitPolicyDecision> decision_;
};

// A decision held back until the content rules in force fit it.
struct Held {
  PendingDecision decision;
  std::optional<std::string> rule;      // refused: this rule must be in force
  std::optional<std::string> allowed;   // allowed: no rule in force may match it
  const NavigationState* window = nullptr;
};

struct Refusal {
  std::string rule;
  std::function<void()> on_refused;
};

// The content rules of one content manager, for the windows that share it.
struct Rules {
  std::weak_ptr<Runtime> runtime;
  WebKitUserContentManager* content = nullptr;  // outlives each of its windows
  std::string filter_id;
  bool saved = false;  // the store holds this filter
  std::vector<std::string> active;  // the rules of the filter in force
  bool compiling = false;
  bool recompile = false;
  std::vector<Held> held;
  std::vector<std::weak_ptr<NavigationState>> windows;
  bool gone = false;  // its last window has gone
};

using RulesPtr = std::shared_ptr<Rules>;

// One window's part.
struct NavigationState {
  std::weak_ptr<Runtime> runtime;
  std::string label;
  RulesPtr rules;
  std::list<Refusal> refusals;     // most recent first: the rules wanted
  // The rule of a refused server redirect of the window's own load: the
  // blocked load then fails under its first address, not the redirect's.
  std::string own_redirect;
  bool gone = false;
};

using StatePtr = std::shared_ptr<NavigationState>;

extern "C" void on_filter_removed(GObject* source, GAsyncResult* result, gpointer) {
  trampoline("a filter's removal", [&] {
    OwnedError error;
    // A filter that cannot be removed now is swept at the next start.
    webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result,
                                                   error.out());
  });
}

void remove_filter(WebKitUserContentFilterStore* store, const std::string& id) {
  webkit_user_content_filter_store_remove(store, id.c_str(), nullptr, &on_filter_removed, nullptr);
}

// Filters are compiled into files of the store, one per window, and of no
// use once their window has gone. A window's filter is removed when it
// closes; what a run could not remove (it ended with windows open, or was
// killed) is swept when the next run opens the store. Identifiers carry a
// token of the run, so the sweep never touches a filter this run saved.
const std::string& run_prefix() {
  static const std::string prefix = "navigation-" + std::to_string(g_get_real_time()) + "-";
  return prefix;
}

extern "C" void on_identifiers_fetched(GObject* source, GAsyncResult* result, gpointer) {
  trampoline("the filter store's identifiers", [&] {
    auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
    glib::GStrvPtr ids(webkit_user_content_filter_store_fetch_identifiers_finish(store, result));
    // A first run has no store folder yet and nothing to sweep.
    if (!ids) return;
    for (gchar** id = ids.get(); *id; ++id)
      if (!std::string_view(*id).starts_with(run_prefix())) remove_filter(store, *id);
  });
}

WebKitUserContentFilterStore* filter_store(const Runtime& runtime) {
  // Left to the end of the process: it is needed as long as any window is.
  static WebKitUserContentFilterStore* store = [&] {
    auto folder = std::filesystem::path(g_get_user_cache_dir()) /
                  runtime.manifest.application_id / "navigation-rules";
    auto* opened = webkit_user_content_filter_store_new(folder.c_str());
    webkit_user_content_filter_store_fetch_identifiers(opened, nullptr, &on_identifiers_fetched,
                                                       nullptr);
    return opened;
  }();
  return store;
}

// The address as a rule matches it: WebKit compares rules with the address
// without its fragment. A prefix is enough: any address that begins with a
// refused special URL up to its path has that URL's scheme, host and port.
std::optional<std::string> rule_for(std::string_view uri) {
  uri = uri.substr(0, uri.find('#'));
  if (uri.empty()) return std::nullopt;
  uri = uri.substr(0, kMaxRuleLength);
  for (unsigned char c : uri)
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
  return std::string(uri);
}

// Rules match without regard to case, and so does this.
bool matches(std::string_view rule, std::string_view uri) {
  if (uri.size() < rule.size()) return false;
  return std::equal(rule.begin(), rule.end(), uri.begin(), [](char a, char b) {
    return g_ascii_tolower(a) == g_ascii_tolower(b);
  });
}

std::string rules_json(const std::vector<std::string>& rules) {
  std::string json = "[";
  for (const auto& rule : rules) {
    if (json.size() > 1) json += ',';
    std::string pattern = "^";
    for (char c : rule) {
      if (std::string_view(".*+?()[]{}|^$\\").find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
    json += R"({"trigger":{"url-filter":")";
    for (char c : pattern) {
      if (c == '"' || c == '\\') json += '\\';
      json += c;
    }
    json += R"(","resource-type":["document"],"load-context":["top-frame"]},)";
    json += R"("action":{"type":"block"}})";
  }
  return json + "]";
}

bool fits(const Rules& rules, const Held& held) {
  if (held.rule) return std::ranges::find(rules.active, *held.rule) != rules.active.end();
  return std::ranges::none_of(rules.active,
                              [&](const std::string& rule) { return matches(rule, *held.allowed); });
}

// Lets through what fits the rules in force; with `final`, refuses what is
// still held for a missing rule and lets the rest through.
void release(Rules& rules, bool final) {
  std::vector<Held> keep;
  for (auto& held : rules.held) {
    bool fit = fits(rules, held);
    if (fit || final) {
      if (fit || held.allowed)
        held.decision.use();
      else
        held.decision.refuse();
    } else {
      keep.push_back(std::move(held));
    }
  }
  rules.held = std::move(keep);
}

// Every window of the manager that is still there.
std::vector<std::shared_ptr<NavigationState>> windows_of(Rules& rules) {
  std::vector<std::shared_ptr<NavigationState>> live;
  std::erase_if(rules.windows, [](const auto& weak) {
    auto window = weak.lock();
    return !window || window->gone;
  });
  for (const auto& weak : rules.windows) live.push_back(weak.lock());
  return live;
}

void compile(const RulesPtr& rules);

struct Compilation {
  std::weak_ptr<Rules> rules;
  WebKitUserContentFilterStore* store;
  std::string filter_id;
  std::vector<std::string> compiled;
};

extern "C" void on_rules_saved(GObject* source, GAsyncResult* result, gpointer data) {
  trampoline("a filter's compilation", [&] {
    std::unique_ptr<Compilation> compilation(static_cast<Compilation*>(data));
    OwnedError error;
    ContentFilterPtr filter(webkit_user_content_filter_store_save_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(source), result, error.out()));
    auto rules = compilation->rules.lock();
    if (!rules || rules->gone) {
      // The last window went while the filter was compiled.
      if (filter) remove_filter(compilation->store, compilation->filter_id);
      return;
    }
    if (filter) rules->saved = true;
    rules->compiling = false;
    if (filter) {
      webkit_user_content_manager_add_filter(rules->content, filter.get());
      rules->active = std::move(compilation->compiled);
    } else {
      std::cerr << "korrid-cloud: navigation rules not compiled: " << error.text() << "\n";
    }
    if (rules->recompile && filter) {
      rules->recompile = false;
      release(*rules, false);
      compile(rules);
      return;
    }
    // Nothing more is coming for what is still held: a refusal whose rule is
    // not in force is carried out for every frame, which loses a frame but
    // never lets the window go.
    rules->recompile = false;
    release(*rules, true);
  });
}

void compile(const RulesPtr& rules) {
  if (rules->compiling) {
    rules->recompile = true;
    return;
  }
  std::vector<std::string> wanted;
  for (const auto& window : windows_of(*rules))
    for (const auto& refusal : window->refusals)
      if (std::ranges::find(wanted, refusal.rule) == wanted.end()) wanted.push_back(refusal.rule);
  if (wanted.empty()) {
    webkit_user_content_manager_remove_filter_by_id(rules->content, rules->filter_id.c_str());
    rules->active.clear();
    release(*rules, true);
    return;
  }
  auto runtime = rules->runtime.lock();
  if (!runtime) return;
  std::string json = rules_json(wanted);
  glib::GBytesPtr bytes(g_bytes_new(json.data(), json.size()));
  auto* store = filter_store(*runtime);
  auto compilation = std::make_unique<Compilation>(
      Compilation{.rules = rules, .store = store, .filter_id = rules->filter_id, .compiled = std::move(wanted)});
  rules->compiling = true;
  webkit_user_content_filter_store_save(store, rules->filter_id.c_str(), bytes.get(), nullptr,
                                        &on_rules_saved, compilation.release());
}

void hold(const NavigationState& state, PendingDecision& decision, Held held) {
  held.decision = std::move(decision);
  held.window = &state;
  state.rules->held.push_back(std::move(held));
  compile(state.rules);
}

void remember(NavigationState& state, std::string rule, std::function<void()> on_refused) {
  std::erase_if(state.refusals, [&](const Refusal& r) { return r.rule == rule; });
  state.refusals.push_front({std::move(rule), std::move(on_refused)});
  // The oldest rules go first, but never one that a held decision waits for.
  const auto& held = state.rules->held;
  for (auto it = state.refusals.end(); state.refusals.size() > kMaxRules &&
                                       it != state.refusals.begin();) {
    --it;
    bool needed = std::ranges::any_of(held, [&](const Held& h) { return h.rule == it->rule; });
    if (!needed) it = state.refusals.erase(it);
  }
}

WindowEntry* entry_of(const NavigationState& state) {
  auto runtime = state.runtime.lock();
  if (!runtime || runtime->exiting) return nullptr;
  return find_window(*runtime, state.label);
}

// A hook that fails to answer has refused: `policy` is refused as it goes.
gboolean decide_navigation(const StatePtr& state, WebKitWebView* view,
                           WebKitNavigationPolicyDecision* decision, PendingDecision& policy) {
  auto* entry = entry_of(*state);
  if (!entry || !entry->settings.on_navigation) {
    policy.leave_to_engine();
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto target = url::parse(uri ? uri : "");
  auto hook = entry->settings.on_navigation;
  if (!target) {
    policy.refuse();
    return TRUE;
  }
  std::optional<NavigationDecision> answer = hook(*target);
  Rules& rules = *state->rules;

  if (answer->proceed) {
    auto covers = [&](const std::string& rule) { return matches(rule, uri); };
    bool blocked = std::ranges::any_of(rules.active, covers);
    // Another window's refusal of it is no longer wanted either: the rule
    // would stop this window too.
    for (const auto& window : windows_of(rules))
      std::erase_if(window->refusals, [&](const Refusal& r) { return covers(r.rule); });
    if (blocked) {
      hold(*state, policy, {.decision = {}, .rule = std::nullopt, .allowed = uri});
    } else {
      policy.use();
    }
    return TRUE;
  }

  auto rule = rule_for(uri);
  if (!rule) {
    policy.refuse();
    return TRUE;
  }
  remember(*state, *rule, std::move(answer->on_refused));
  const char* shown = webkit_web_view_get_uri(view);
  // Measured: during the decision on a server redirect of the window's own
  // load, the view already shows the redirect's address; a frame's redirect
  // leaves it alone.
  if (webkit_navigation_action_is_redirect(action) && shown && std::string_view(shown) == uri)
    state->own_redirect = *rule;
  if (std::ranges::find(rules.active, *rule) != rules.active.end()) {
    policy.use();
    return TRUE;
  }
  hold(*state, policy, {.decision = {}, .rule = *rule, .allowed = std::nullopt});
  return TRUE;
}

// The window's own responses. The rules keep its refused loads from being
// requested at all, so a refused response reaching here means they failed:
// it is stopped all the same.
gboolean check_response(const StatePtr& state, WebKitResponsePolicyDecision* decision,
                        PendingDecision& policy) {
  auto* entry = entry_of(*state);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision) || !entry ||
      !entry->settings.on_navigation) {
    policy.leave_to_engine();
    return FALSE;
  }
  const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(decision));
  auto target = url::parse(uri ? uri : "");
  auto hook = entry->settings.on_navigation;
  std::optional<NavigationDecision> answer;
  if (target) answer = hook(*target);
  if (answer && answer->proceed) {
    // WebKitGTK's own answer to a response it cannot show is to drop it;
    // a page's link to a file expects the file, as in any browser.
    if (webkit_response_policy_decision_is_mime_type_supported(decision)) {
      policy.leave_to_engine();
      return FALSE;
    }
    policy.download();
    return TRUE;
  }
  policy.refuse();
  if (answer && answer->on_refused) answer->on_refused();
  return TRUE;
}

extern "C" gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  return trampoline("decide-policy", TRUE, [&]() -> gboolean {
    const StatePtr& state = *static_cast<StatePtr*>(data);
    if (state->gone) return FALSE;
    PendingDecision policy(decision);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        return decide_navigation(state, view, WEBKIT_NAVIGATION_POLICY_DECISION(decision), policy);
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return check_response(state, WEBKIT_RESPONSE_POLICY_DECISION(decision), policy);
      default:
        // A new-window decision is let through so that `create` follows,
        // where the new-window hook answers.
        policy.leave_to_engine();
        return FALSE;
    }
  });
}

extern "C" gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                   GError* error, gpointer data) {
  return trampoline("load-failed", TRUE, [&]() -> gboolean {
    const StatePtr& state = *static_cast<StatePtr*>(data);
    if (!g_error_matches(error, WEBKIT_POLICY_ERROR, kBlockedByContentRule)) {
      if (auto runtime = state->runtime.lock(); runtime && !state->gone)
        report_load_failure(*runtime, state->label, failing_uri, error);
      // No engine error page: the window keeps what it showed, or shows the
      // application's own page.
      return TRUE;
    }
    std::string own_redirect = std::exchange(state->own_redirect, {});
    auto rule = rule_for(failing_uri ? failing_uri : "");
    auto find = [&](std::string_view wanted) {
      return std::ranges::find_if(state->refusals, [&](const Refusal& r) { return r.rule == wanted; });
    };
    auto it = rule ? find(*rule) : state->refusals.end();
    if (it == state->refusals.end() && !own_redirect.empty()) it = find(own_redirect);
    if (it != state->refusals.end() && it->on_refused) {
      auto on_refused = it->on_refused;
      on_refused();
    }
    // No error page: the window stays on the page it showed.
    return TRUE;
  });
}

extern "C" GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                gpointer data) {
  return trampoline("create", nullptr, [&]() -> GtkWidget* {
    const StatePtr& state = *static_cast<StatePtr*>(data);
    auto* entry = entry_of(*state);
    if (state->gone || !entry || !entry->settings.on_new_window) return nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // window.open() without an address opens the blank page.
    auto target = url::parse(uri && *uri ? uri : "about:blank");
    if (!target) return nullptr;
    auto hook = entry->settings.on_new_window;
    NewWindowEngine engine{.requester = view, .built = nullptr};
    NewWindowRequest request =
        Access::new_window_request(std::move(*target), engine, user_activation(view, action));
    // A hook that fails to answer has not taken the window built for it.
    auto answer = trampoline_result("the new-window hook", [&] { return hook(request); });
    auto runtime = state->runtime.lock();
    if (!runtime || !engine.built) return nullptr;
    WindowEntry* built = nullptr;
    for (auto& [label, candidate] : runtime->windows)
      if (candidate->view == engine.built) built = candidate.get();
    if (!built) return nullptr;
    if (answer && Access::window(*answer) && Access::window(*answer)->label() == built->label) {
      if (request.target().scheme() == "data") {
        // Measured: WebKit does not let a page navigate a top-level window
        // to a "data" URL, its own window.open() included, and the window
        // would stay blank. The hook let it in, so the window loads it as a
        // load of ours, which WebKit allows, once the engine's attempt is over.
        post_to_ui([weak = state->runtime, label = built->label, uri = request.target().href()] {
          auto rt = weak.lock();
          if (!rt || rt->exiting) return;
          if (auto* opened = find_window(*rt, label)) webkit_web_view_load_uri(opened->view, uri.c_str());
        });
      }
      return GTK_WIDGET(engine.built);
    }
    // Built for the request but not handed over: it would stay blank.
    gtk_widget_destroy(GTK_WIDGET(built->window));
    return nullptr;
  });
}

extern "C" void on_view_destroy(GtkWidget*, gpointer data) {
  trampoline("destroy", [&] {
    const StatePtr& state = *static_cast<StatePtr*>(data);
    if (state->gone) return;
    state->gone = true;
    Rules& rules = *state->rules;
    // Refused as they go: a decision dropped undecided would let its load go on.
    std::erase_if(rules.held, [&](const Held& held) { return held.window == state.get(); });
    if (!windows_of(rules).empty()) return;
    // The filter is of no use once its last window has gone. A compilation
    // in flight saves it after this; its callback removes it then.
    rules.gone = true;
    if (!rules.compiling && rules.saved)
      if (auto runtime = rules.runtime.lock()) remove_filter(filter_store(*runtime), rules.filter_id);
  });
}

// The rules of the content manager, made with its first window.
RulesPtr rules_of(Runtime& runtime, WebKitUserContentManager* content, const std::string& label) {
  auto* known = static_cast<std::weak_ptr<Rules>*>(g_object_get_data(G_OBJECT(content), "korrid-rules"));
  if (known)
    if (auto rules = known->lock(); rules && !rules->gone) return rules;
  static std::uint64_t made = 0;
  auto rules = std::make_shared<Rules>();
  rules->runtime = runtime.self;
  rules->content = content;
  rules->filter_id = run_prefix() + std::to_string(++made) + "-" + label;
  g_object_set_data_full(G_OBJECT(content), "korrid-rules", new std::weak_ptr<Rules>(rules),
                         &glib::destroy_notify<std::weak_ptr<Rules>>);
  return rules;
}

}  // namespace

void install_navigation_hooks(Runtime& runtime, WindowEntry& entry) {
  auto state = std::make_shared<NavigationState>();
  state->runtime = runtime.self;
  state->label = entry.label;
  state->rules = rules_of(runtime, webkit_web_view_get_user_content_manager(entry.view), entry.label);
  state->rules->windows.push_back(state);
  filter_store(runtime);  // opened, and swept, with the first window
  auto* data = new StatePtr(state);
  g_object_set_data_full(G_OBJECT(entry.view), "korrid-navigation", data, &glib::destroy_notify<StatePtr>);
  g_signal_connect(entry.view, "decide-policy", G_CALLBACK(&on_decide_policy), data);
  g_signal_connect(entry.view, "load-failed", G_CALLBACK(&on_load_failed), data);
  g_signal_connect(entry.view, "create", G_CALLBACK(&on_create), data);
  g_signal_connect(entry.view, "destroy", G_CALLBACK(&on_view_destroy), data);
}

}  // namespace korrid::shell::gtk
