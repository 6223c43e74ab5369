/*
 * Runs work on a new pthread with a chosen stack size and name, blocking until it ends;
 * ThreadStart carries the name and work in and the outcome back.
 */
#include "platform/thread.h"

#include <pthread.h>

#include "freedesktop/errno_text.h"
#include "thread_start.h"

namespace korrid::platform {

namespace {

extern "C" void* thread_main(void* arg) {
  static_cast<ThreadStart<std::string>*>(arg)->run([](const std::string& name) {
    // The kernel keeps 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  });
  return nullptr;
}

}  // namespace

Result<void> run_on_dedicated_thread(const std::string& name, std::size_t stack_size,
                                     std::function<void()> work) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr)) return fail(errno_text(err));
  // Destroys attr on every return once init has succeeded, the error returns included.
  struct AttrOwner {
    pthread_attr_t* attr;
    ~AttrOwner() { pthread_attr_destroy(attr); }
  } attr_owner{&attr};
  if (int err = pthread_attr_setstacksize(&attr, stack_size)) return fail(errno_text(err));

  // start lives in this frame; the join below keeps it alive for as long as the thread uses it.
  ThreadStart<std::string> start{name, std::move(work), std::nullopt};
  pthread_t thread;
  if (int err = pthread_create(&thread, &attr, &thread_main, &start))
    return fail(errno_text(err));
  // outcome() is read only after the join, when the thread has finished writing it.
  if (int err = pthread_join(thread, nullptr)) return fail(errno_text(err));
  return start.outcome();
}

}  // namespace korrid::platform
