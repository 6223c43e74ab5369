// Runs application code from a callback of C code (GLib, WebKit, a window
// procedure, a COM event): no exception may unwind into it, so one is
// written to standard error and the event it came from is dropped.
#pragma once

#include <exception>
#include <iostream>
#include <optional>
#include <type_traits>

namespace korrid::shell {

// `f`'s result, or none when it threw; nothing for a `void` f.
template <class F>
auto guarded(const char* what, F&& f) noexcept {
  using R = std::invoke_result_t<F>;
  auto report = [what](const char* detail) {
    std::cerr << "korrid-cloud: " << what << " failed: " << detail << "\n";
  };
  if constexpr (std::is_void_v<R>) {
    try {
      f();
    } catch (const std::exception& e) {
      report(e.what());
    } catch (...) {
      report("unknown exception");
    }
  } else {
    try {
      return std::optional<R>(f());
    } catch (const std::exception& e) {
      report(e.what());
    } catch (...) {
      report("unknown exception");
    }
    return std::optional<R>();
  }
}

}  // namespace korrid::shell
