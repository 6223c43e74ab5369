// How a target reports a promise that does not hold: what was promised and
// the values involved, bytes that are not printable ASCII written as \xNN,
// then abort(), so that libFuzzer keeps the input as a crash artifact.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace korrid::fuzz {

inline std::string shown(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

[[noreturn]] inline void broken(std::string_view promise, std::initializer_list<std::string_view> values = {}) {
  std::fprintf(stderr, "BROKEN PROMISE: %.*s\n", static_cast<int>(promise.size()), promise.data());
  for (auto value : values) std::fprintf(stderr, "  [%s]\n", shown(value).c_str());
  std::abort();
}

inline void promise(bool holds, std::string_view what, std::initializer_list<std::string_view> values = {}) {
  if (!holds) broken(what, values);
}

// Takes fuzzed bytes apart into the pieces a target needs, deterministically.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  bool empty() const { return rest_.empty(); }
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // Up to the next `separator` (which is dropped), or the rest.
  std::string_view until(char separator) {
    auto at = rest_.find(separator);
    auto piece = rest_.substr(0, at);
    rest_ = at == std::string_view::npos ? std::string_view{} : rest_.substr(at + 1);
    return piece;
  }
  std::string_view rest() { return std::exchange(rest_, {}); }

 private:
  std::string_view rest_;
};

}  // namespace korrid::fuzz
