// The one way in from C: every function that C code calls (a GLib signal
// handler or source, an async callback, a window procedure, a COM handler's
// Invoke, a thread's entry) runs its whole body through a trampoline, since
// an exception unwinding into C code ends the process. One that gets this
// far drops the event it came with: the callback gives C its neutral answer,
// and a debug build says on standard error what was dropped.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#ifndef NDEBUG
#include <cstdio>
#endif

namespace korrid {

namespace trampoline_detail {

// What was thrown, as far as it can be said without throwing again.
inline std::string thrown_text() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    try {
      return e.what();
    } catch (...) {
    }
  } catch (...) {
  }
  return {};
}

inline void report([[maybe_unused]] const char* what, [[maybe_unused]] const std::string& text) noexcept {
#ifndef NDEBUG
  std::fprintf(stderr, "korrid-cloud: %s dropped: %s\n", what,
               text.empty() ? "an exception" : text.c_str());
#endif
}

}  // namespace trampoline_detail

// `body`'s result, or the text of what it threw (empty when it says none).
template <class F>
auto trampoline_result(const char* what, F&& body) noexcept
    -> std::expected<std::invoke_result_t<F>, std::string> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::invoke(std::forward<F>(body));
      return {};
    } else {
      return std::invoke(std::forward<F>(body));
    }
  } catch (...) {
    std::string text = trampoline_detail::thrown_text();
    trampoline_detail::report(what, text);
    return std::unexpected(std::move(text));
  }
}

// A callback whose C caller wants an answer: `neutral` when the event is
// dropped, the answer C code gets from a handler that did nothing.
template <class F>
std::invoke_result_t<F> trampoline(const char* what, std::type_identity_t<std::invoke_result_t<F>> neutral,
                                   F&& body) noexcept {
  auto result = trampoline_result(what, std::forward<F>(body));
  if (!result) return neutral;
  return std::move(*result);
}

// A callback that answers nothing.
template <class F>
  requires std::is_void_v<std::invoke_result_t<F>>
void trampoline(const char* what, F&& body) noexcept {
  (void)trampoline_result(what, std::forward<F>(body));
}

}  // namespace korrid
