// Runs application code from a C callback: no exception may cross back into
// GLib or WebKit, so one is written to standard error and dropped.
#pragma once

#include <exception>
#include <iostream>
#include <optional>
#include <type_traits>

namespace korrid::shell::gtk {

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

}  // namespace korrid::shell::gtk
