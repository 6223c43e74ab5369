// What both platforms' thread entries share: the work handed to the new
// thread, and what it threw, carried back to the thread that waits for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "base/trampoline.h"

namespace korrid::platform {

// `Name` is the thread's name as the system takes it.
template <class Name>
struct ThreadStart {
  Name name;
  std::function<void()> work;
  std::optional<std::string> failure;  // what `work` threw

  // On the new thread, inside its C entry: nothing thrown leaves it.
  template <class NameThread>
  void run(NameThread&& name_thread) noexcept {
    auto ran = trampoline_result("a dedicated thread", [&] {
      name_thread(name);
      work();
    });
    if (!ran) failure = std::move(ran.error());
  }

  // Once the thread has ended.
  Result<void> outcome() const {
    if (failure) return fail("the thread ended with " + (failure->empty() ? "an exception" : *failure));
    return {};
  }
};

}  // namespace korrid::platform
