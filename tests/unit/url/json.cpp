/*
 * Parses JSON text for tests into `Json` values. `Reader` walks a `string_view` with one position,
 * recursing from `read_value` into arrays, objects and strings. Each error reports the offset
 * where reading stopped. `document` accepts one value followed only by whitespace, `parse_json`
 * wraps it, and `Json::find` looks up an object member.
 */
#include "json.h"

#include <cstdlib>

namespace korrid::test {
namespace {

// A reader serves a single parse: its position only moves forward, apart from the surrogate
// look-ahead in `read_string`.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Text after the value is refused. For example, "1 2" fails with "text after the document at
  // offset 2".
  std::expected<Json, std::string> document() {
    auto value = read_value();
    if (!value) return value;
    skip_space();
    if (pos_ != text_.size()) return error("text after the document");
    return value;
  }

 private:
  std::unexpected<std::string> error(const char* what) const {
    return std::unexpected(std::string(what) + " at offset " + std::to_string(pos_));
  }
  // Only the four JSON whitespace characters are skipped.
  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }
  // `substr` clamps at the end, so a word longer than the rest of the text simply does not match.
  // The position moves only on a match.
  bool take(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::expected<Json, std::string> read_value() {
    skip_space();
    if (pos_ >= text_.size()) return error("unexpected end");
    Json v;
    char c = text_[pos_];
    if (c == '{') return read_object();
    if (c == '[') return read_array();
    if (c == '"') {
      auto s = read_string();
      if (!s) return std::unexpected(s.error());
      v.kind = Json::Kind::String;
      v.string = std::move(*s);
      return v;
    }
    // "null" returns the value as default-constructed, and "false" sets only the kind, leaving
    // `boolean` at its default.
    if (take("null")) return v;
    if (take("true")) {
      v.kind = Json::Kind::Bool;
      v.boolean = true;
      return v;
    }
    if (take("false")) {
      v.kind = Json::Kind::Bool;
      return v;
    }
    // Any run of sign, digit, dot and exponent characters is taken. `strtod` converts the longest
    // valid prefix of it, so "1.5e" reads as 1.5.
    std::size_t start = pos_;
    while (pos_ < text_.size() && std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    if (start == pos_) return error("unexpected character");
    v.kind = Json::Kind::Number;
    v.number = std::strtod(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr);
    return v;
  }

  // A trailing comma, as in "[1,]", makes `read_value` meet ']' and fail with "unexpected
  // character".
  std::expected<Json, std::string> read_array() {
    Json v;
    v.kind = Json::Kind::Array;
    ++pos_;
    skip_space();
    if (take("]")) return v;
    for (;;) {
      auto item = read_value();
      if (!item) return item;
      v.array.push_back(std::move(*item));
      skip_space();
      if (take("]")) return v;
      if (!take(",")) return error("expected ',' or ']'");
    }
  }

  // Members are kept in text order. A repeated name is kept twice, and `find` returns the first.
  std::expected<Json, std::string> read_object() {
    Json v;
    v.kind = Json::Kind::Object;
    ++pos_;
    skip_space();
    if (take("}")) return v;
    for (;;) {
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != '"') return error("expected a member name");
      auto key = read_string();
      if (!key) return std::unexpected(key.error());
      skip_space();
      if (!take(":")) return error("expected ':'");
      auto item = read_value();
      if (!item) return item;
      v.object.emplace_back(std::move(*key), std::move(*item));
      skip_space();
      if (take("}")) return v;
      if (!take(",")) return error("expected ',' or '}'");
    }
  }

  // Encodes a code point as UTF-8 bytes. For example, U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 =
  // 0xA9.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // OR-ing 0x20 lowers ASCII letters so that both cases parse. The position advances even on
  // failure, which is why the surrogate look-ahead saves it first.
  bool read_hex4(unsigned& out) {
    if (pos_ + 4 > text_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char h = text_[pos_++];
      out <<= 4;
      if (h >= '0' && h <= '9') {
        out |= static_cast<unsigned>(h - '0');
      } else if ((h | 0x20) >= 'a' && (h | 0x20) <= 'f') {
        out |= static_cast<unsigned>((h | 0x20) - 'a' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // Skips the opening quote. Bytes other than a quote or backslash, control characters included,
  // are copied unchanged.
  std::expected<std::string, std::string> read_string() {
    ++pos_;
    std::string out;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) break;
      char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!read_hex4(cp)) return error("bad \\u escape");
          if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            std::size_t save = pos_;
            pos_ += 2;
            unsigned low = 0;
            if (read_hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = save;
            }
          }
          // A lone surrogate cannot be encoded, so it becomes U+FFFD.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          append_utf8(out, cp);
          break;
        }
        default:
          return error("bad escape");
      }
    }
    // Reached when the text ends before the closing quote, including right after a backslash.
    return error("unterminated string");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// A linear search that returns the first member with the key, or null when none has it.
const Json* Json::find(std::string_view key) const {
  for (const auto& [k, v] : object) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::expected<Json, std::string> parse_json(std::string_view text) { return Reader(text).document(); }

}  // namespace korrid::test
