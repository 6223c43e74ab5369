#include "platform/thread.h"

#include <pthread.h>

#include <optional>

#include "base/trampoline.h"
#include "freedesktop/errno_text.h"

namespace korrid::platform {

namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> work;
  std::optional<std::string> failure;  // what `work` threw
};

extern "C" void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  auto ran = trampoline_result("a dedicated thread", [&] {
    // The kernel keeps 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->work();
  });
  if (!ran) start->failure = std::move(ran.error());
  return nullptr;
}

}  // namespace

Result<void> run_on_dedicated_thread(const std::string& name, std::size_t stack_size,
                                     std::function<void()> work) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr)) return fail(errno_text(err));
  struct AttrOwner {
    pthread_attr_t* attr;
    ~AttrOwner() { pthread_attr_destroy(attr); }
  } attr_owner{&attr};
  if (int err = pthread_attr_setstacksize(&attr, stack_size)) return fail(errno_text(err));

  ThreadStart start{name, std::move(work), std::nullopt};
  pthread_t thread;
  if (int err = pthread_create(&thread, &attr, &thread_main, &start))
    return fail(errno_text(err));
  if (int err = pthread_join(thread, nullptr)) return fail(errno_text(err));
  if (start.failure) return fail("the thread ended with " + (start.failure->empty() ? "an exception" : *start.failure));
  return {};
}

}  // namespace korrid::platform
