// Errors are values: every operation that can fail returns Result<T>, whose
// error carries a text meant for a person (a message line, a log of a test).
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace korrid {

struct Error {
  std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error{std::move(text)});
}

}  // namespace korrid
