// Asking every page whether it may be left, as a browser asks its tabs
// before it quits.
//
// webkit_web_view_try_close runs the page's beforeunload, with WebKit's own
// dialog when the page wants its user asked, and emits "close" when the
// page agreed. A page that stays says nothing at all. So each page is sent
// a trivial script right after the question: the web process answers its
// messages in order and runs nothing else while its dialog is up, so the
// script's result comes after the page's answer, and a result with no
// "close" before it means the user chose to stay. Measured on WebKitGTK
// 2.50: a page without beforeunload or unload handlers closes at once, and
// one whose web process does not take the question within 50 ms (busy,
// hung) closes then; the patience is for anything beyond that.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/trampoline.h"
#include "shell/app.h"
#include "shell/window.h"
#include "gtk/runtime.h"

namespace korrid::shell {

namespace gtk {

struct LeaveQuestion {
  std::uint64_t id = 0;
  std::set<std::string, std::less<>> waiting;      // pages that have not answered
  std::set<std::string, std::less<>> asking_user;  // of those, the ones whose dialog is up
  guint patience_timer = 0;
  LeaveAnswerCallback done;
};

namespace {

// What an answer carries to find its question again, or none once it ended.
struct QuestionRef {
  std::weak_ptr<Runtime> runtime;
  std::string label;
  std::uint64_t question = 0;
};

void finish(Runtime& runtime, LeaveAnswer answer) {
  auto question = std::exchange(runtime.leave_question, nullptr);
  if (!question) return;
  if (question->patience_timer) g_source_remove(question->patience_timer);
  // A page whose user is still being asked keeps its mark: its late answer
  // belongs to this question and must not close its window.
  for (auto& [label, entry] : runtime.windows)
    if (!question->asking_user.contains(label)) entry->leave_asked = false;
  AppHandle app = runtime.handle();
  question->done(app, answer);
}

void agreed(Runtime& runtime, const std::string& label) {
  auto& question = runtime.leave_question;
  if (!question || !question->waiting.erase(label)) return;
  question->asking_user.erase(label);
  if (question->waiting.empty()) finish(runtime, LeaveAnswer::Leave);
}

extern "C" void on_probe_answered(GObject* source, GAsyncResult* result, gpointer data) {
  trampoline("the leave question's probe", [&] {
    std::unique_ptr<QuestionRef> ref(static_cast<QuestionRef*>(data));
    // The result is of no interest; only that it came.
    glib::OwnedError error;
    if (auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()))
      g_object_unref(value);
    auto runtime = ref->runtime.lock();
    if (!runtime || runtime->exiting) return;
    auto* entry = find_window(*runtime, ref->label);
    auto& question = runtime->leave_question;
    if (!question || question->id != ref->question) {
      // The question ended while this page's user was asked, who stayed.
      if (entry) entry->leave_asked = false;
      return;
    }
    if (!question->waiting.contains(ref->label)) return;
    finish(*runtime, LeaveAnswer::Stay);
  });
}

extern "C" gboolean on_patience_out(gpointer data) {
  return trampoline("the leave question's patience", G_SOURCE_REMOVE, [&] {
    auto* ref = static_cast<QuestionRef*>(data);
    auto runtime = ref->runtime.lock();
    if (!runtime || !runtime->leave_question || runtime->leave_question->id != ref->question)
      return G_SOURCE_REMOVE;
    auto& question = *runtime->leave_question;
    question.patience_timer = 0;
    std::erase_if(question.waiting,
                  [&](const std::string& label) { return !question.asking_user.contains(label); });
    if (question.waiting.empty()) finish(*runtime, LeaveAnswer::Leave);
    return G_SOURCE_REMOVE;
  });
}

// A page asking its user gets its window in front of the user, and the
// user's time.
extern "C" gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  return trampoline("script-dialog", FALSE, [&]() -> gboolean {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
      return FALSE;
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    if (!runtime || runtime->exiting || !runtime->leave_question) return FALSE;
    if (!runtime->leave_question->waiting.contains(ref->label)) return FALSE;
    runtime->leave_question->asking_user.insert(ref->label);
    Window window = Access::window(runtime->handle(), ref->label);
    (void)window.show();
    (void)window.unminimize();
    (void)window.set_focus({});
    // The engine shows its own dialog.
    return FALSE;
  });
}

}  // namespace

void install_leave_question(Runtime& runtime, WindowEntry& entry) {
  g_signal_connect_data(entry.view, "script-dialog", G_CALLBACK(&on_script_dialog),
                        new RuntimeRef{runtime.self, entry.label}, &glib::closure_notify<RuntimeRef>,
                        GConnectFlags(0));
}

bool leave_question_answered(Runtime& runtime, WindowEntry& entry) {
  if (!std::exchange(entry.leave_asked, false)) return false;
  agreed(runtime, entry.label);
  return true;
}

void leave_question_window_gone(Runtime& runtime, const std::string& label) { agreed(runtime, label); }

}  // namespace gtk

Result<void> AppHandle::ask_pages_to_leave(std::chrono::milliseconds patience,
                                           LeaveAnswerCallback done) const {
  Runtime& runtime = *runtime_;
  if (runtime.leave_question) return fail("the pages are being asked already");
  static std::uint64_t questions = 0;
  auto question = std::make_shared<gtk::LeaveQuestion>();
  question->id = ++questions;
  question->done = std::move(done);
  std::vector<std::string> labels;
  for (auto& [label, entry] : runtime.windows) {
    entry->leave_asked = true;
    question->waiting.insert(label);
    labels.push_back(label);
  }
  runtime.leave_question = question;
  if (labels.empty()) {
    // Answered later, as a question with pages is.
    gtk::post_to_ui([weak = runtime.self, id = question->id] {
      auto rt = weak.lock();
      if (rt && rt->leave_question && rt->leave_question->id == id)
        gtk::finish(*rt, LeaveAnswer::Leave);
    });
    return {};
  }
  question->patience_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(patience.count()), &gtk::on_patience_out,
      new gtk::QuestionRef{runtime.self, {}, question->id}, &glib::destroy_notify<gtk::QuestionRef>);
  for (const auto& label : labels) {
    // A page may answer at once, and the last answer ends the question.
    if (runtime.leave_question != question) break;
    auto* entry = gtk::find_window(runtime, label);
    if (!entry || !entry->leave_asked) continue;
    webkit_web_view_try_close(entry->view);
    if (runtime.leave_question != question || !question->waiting.contains(label)) continue;
    webkit_web_view_evaluate_javascript(entry->view, "0", -1, nullptr, nullptr, nullptr,
                                        &gtk::on_probe_answered,
                                        new gtk::QuestionRef{runtime.self, label, question->id});
  }
  return {};
}

bool AppHandle::asking_pages() const { return runtime_->leave_question != nullptr; }

}  // namespace korrid::shell
