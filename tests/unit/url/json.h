// A small JSON reader for the web-platform-tests data files, so the tests
// need no JSON library. Strings come back as UTF-8; a lone surrogate escape
// becomes U+FFFD, as a JavaScript string does on its way into the URL API.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korrid::test {

struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> array;
  std::vector<std::pair<std::string, Json>> object;

  bool is_null() const { return kind == Kind::Null; }
  bool is_string() const { return kind == Kind::String; }
  bool is_object() const { return kind == Kind::Object; }
  // The member named `key` of an object; nullptr when absent.
  const Json* find(std::string_view key) const;
};

std::expected<Json, std::string> parse_json(std::string_view text);

}  // namespace korrid::test
