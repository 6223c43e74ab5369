/*
 * Reads a page's bridge call, a JSON object with a string `cmd` and an optional `args`, decides
 * what becomes of it, and builds the script that gives pages their `invoke` function. decode_call
 * bounds the size and lets Reader check the whole text in one pass, keeping the command name
 * decoded and the arguments as their raw JSON text. decide_call and answer_call then look the name
 * up among the commands of page extensions and permission sets. Only the channel fetch is
 * answered, with `null`; every other call gets an error text.
 */
#include "bridge.h"

#include <algorithm>
#include <optional>

#include "base/utf8.h"
#include "access.h"

namespace korrid::shell {

namespace {

// The escapes of one letter after a backslash, and the character each
// stands for.
constexpr std::string_view kEscapes = "\"\\/bfnrt";
// Paired by position with kEscapes: `n` at index 5 maps to the newline at index 5.
constexpr std::string_view kEscaped = "\"\\/\b\f\n\r\t";

// A JSON reader over bytes that checks the grammar and UTF-8 as it goes and
// keeps only what the call needs.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Members other than `cmd` and `args` are checked for grammar and dropped. Example:
  // `{"cmd":"x","args":[1, 2]}` gives the command `x` and the arguments `[1, 2]`.
  Result<BridgeCall> call() {
    skip_space();
    if (!take('{')) return invalid("not a JSON object");
    std::optional<std::string> command;
    std::optional<std::string_view> args;
    const bool read = elements('}', "members are not separated by commas", [&] {
      auto key = string();
      if (!key) return fail_with("a member name is not a JSON string");
      skip_space();
      if (!take(':')) return fail_with("a member has no value");
      skip_space();
      // The value starts here, after the skipped space, so the kept argument text has no
      // surrounding whitespace.
      std::size_t start = pos_;
      if (*key == "cmd") {
        if (command) return fail_with("more than one command");
        // Checked before string() so that a non-string command gets its own message.
        if (peek() != '"') return fail_with("the command is not a string");
        command = string();
        return command.has_value();
      }
      // Values of unknown members are still read, so that malformed text anywhere fails the call.
      if (!value(0)) return false;
      if (*key == "args") {
        if (args) return fail_with("more than one argument list");
        args = text_.substr(start, pos_ - start);
      }
      return true;
    });
    if (!read) return invalid(error_);
    skip_space();
    if (pos_ != text_.size()) return invalid("text after the call");
    if (!command) return invalid("no command");
    // The limit applies to the decoded bytes, after escapes are resolved.
    if (command->empty() || command->size() > kMaxCommandBytes)
      return invalid("the command name is empty or too long");
    // Checked on the decoded name because escapes such as `\n` can produce control characters.
    for (unsigned char c : *command)
      if (c < 0x20 || c == 0x7F) return invalid("the command name holds a control character");
    // The argument view is copied here, so the result does not point into the caller's text.
    return BridgeCall{std::move(*command), args ? std::string(*args) : std::string("null")};
  }

 private:
  static Result<BridgeCall> invalid(std::string_view why) {
    return fail("invalid bridge call: " + std::string(why));
  }

  // A NUL stands for the end; it matches no token, so every check that peeks there fails.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }
  bool take(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // substr clamps at the end, so a word cut off by the end of the text does not match.
  bool take(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
      ++pos_;
  }
  // It returns false so that it can end a return statement; error_ only ever points at string
  // literals.
  bool fail_with(const char* why) {
    error_ = why;
    return false;
  }

  // The members of an object or the elements of an array, whose opening
  // bracket has been read, up to `close`; `element` reads one.
  template <class Element>
  bool elements(char close, const char* unseparated, Element element) {
    // An empty list is accepted; after a comma the next element must follow, so `[1,]` fails on
    // the `]`.
    skip_space();
    if (take(close)) return true;
    while (true) {
      skip_space();
      if (!element()) return false;
      skip_space();
      if (take(close)) return true;
      if (!take(',')) return fail_with(unseparated);
    }
  }

  std::optional<char32_t> hex4() {
    // The four digits are consumed even when one turns out invalid; the parse ends there anyway.
    if (text_.size() - pos_ < 4) return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<char32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return value;
  }

  // One well-formed UTF-8 sequence, copied to `out`.
  bool utf8(std::string& out) {
    // Raw bytes are copied only after decode_utf8 accepts the whole sequence.
    auto decoded = decode_utf8(text_, pos_);
    if (!decoded) return false;
    out.append(text_.substr(pos_, decoded->length));
    pos_ += decoded->length;
    return true;
  }

  std::optional<std::string> string() {
    if (!take('"')) {
      error_ = "a string was expected";
      return std::nullopt;
    }
    std::string out;
    while (true) {
      if (at_end()) {
        error_ = "a string does not end";
        return std::nullopt;
      }
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      // JSON forbids unescaped characters below 0x20 inside strings.
      if (c < 0x20) {
        error_ = "a string holds a raw control character";
        return std::nullopt;
      }
      if (c != '\\') {
        if (!utf8(out)) {
          error_ = "the text is not UTF-8";
          return std::nullopt;
        }
        continue;
      }
      ++pos_;
      char escape = peek();
      ++pos_;
      if (auto at = kEscapes.find(escape); at != std::string_view::npos) {
        out += kEscaped[at];
        continue;
      }
      if (escape != 'u') {
        error_ = "an unknown escape";
        return std::nullopt;
      }
      auto unit = hex4();
      if (!unit) {
        error_ = "a \\u escape is not four hex digits";
        return std::nullopt;
      }
      char32_t cp = *unit;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        std::optional<char32_t> low;
        if (take("\\u")) low = hex4();
        if (!low || *low < 0xDC00 || *low > 0xDFFF) {
          error_ = "a lone surrogate";
          return std::nullopt;
        }
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        error_ = "a lone surrogate";
        return std::nullopt;
      }
      append_utf8(out, cp);
    }
  }

  bool digits() {
    if (at_end() || peek() < '0' || peek() > '9') return false;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    return true;
  }

  bool number() {
    take('-');
    // After a leading 0 no further digits are read, so in `01` the `1` is left over and the
    // enclosing list rejects it as unseparated.
    if (take('0')) {
      // no leading zeros
    } else if (!digits()) {
      return fail_with("a malformed number");
    }
    // A point or an exponent must be followed by at least one digit, so `1.` and `1e` fail.
    if (take('.') && !digits()) return fail_with("a malformed number");
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return fail_with("a malformed number");
    }
    return true;
  }

  bool value(std::size_t depth) {
    // A member's value starts at depth 0 and each bracket adds one, which bounds the recursion.
    if (depth >= kMaxArgumentDepth) return fail_with("the arguments nest too deeply");
    switch (peek()) {
      case '"':
        return string().has_value();
      case '{':
        ++pos_;
        return elements('}', "members are not separated by commas", [&] {
          if (!string()) return false;
          skip_space();
          if (!take(':')) return fail_with("a member has no value");
          skip_space();
          return value(depth + 1);
        });
      case '[':
        ++pos_;
        return elements(']', "elements are not separated by commas",
                        [&] { return value(depth + 1); });
      case 't':
        // Any other word starting with these letters, such as `tru`, is refused.
        return take("true") || fail_with("not a JSON value");
      case 'f':
        return take("false") || fail_with("not a JSON value");
      case 'n':
        return take("null") || fail_with("not a JSON value");
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
        return fail_with("not a JSON value");
    }
  }

  // The text is only viewed: it must outlive the Reader.
  std::string_view text_;
  std::size_t pos_ = 0;
  const char* error_ = "";
};

}  // namespace

Result<BridgeCall> decode_call(std::string_view text) {
  // The size is checked before any parsing, which bounds the work done on one call.
  if (text.size() > kMaxCallBytes) return fail("invalid bridge call: too large");
  return Reader(text).call();
}

namespace {

bool is_known(std::span<const PermissionSet> catalogue, std::span<const std::string> known,
              std::string_view command) {
  // Extension commands are searched before those of the permission sets; a name listed in either
  // counts as known.
  if (std::ranges::find(known, command) != known.end()) return true;
  return std::ranges::any_of(catalogue, [&](const PermissionSet& set) {
    return std::ranges::find(set.commands, command) != set.commands.end();
  });
}

}  // namespace

CallDecision decide_call(std::span<const PermissionSet> catalogue,
                         std::span<const std::string> known, std::string_view command) {
  using Kind = CallDecision::Kind;
  // No other command is carried out: a known one is refused as not allowed, an unknown one as not
  // found.
  if (command == kChannelFetchCommand) return {Kind::CarryOut, {}};
  std::string name(command);
  if (!is_known(catalogue, known, command))
    return {Kind::NotFound, "Command " + name + " not found"};
  return {Kind::NotAllowed, "Command " + name + " not allowed by ACL"};
}

CallAnswer answer_call(std::span<const PermissionSet> catalogue,
                       std::span<const PageExtension> extensions, std::string_view text) {
  auto call = decode_call(text);
  if (!call) return {std::nullopt, call.error().text};
  // The commands of all extensions are gathered in order; duplicates are kept and do not matter to
  // the search.
  std::vector<std::string> known;
  for (const auto& extension : extensions)
    known.insert(known.end(), extension.commands.begin(), extension.commands.end());
  auto decision = decide_call(catalogue, known, call->command);
  // The channel fetch is all that is carried out, and no channel ever has
  // data queued: the application opens none.
  if (decision.kind == CallDecision::Kind::CarryOut) return {"null", {}};
  return {std::nullopt, decision.error};
}

void extend_pages(AppHandle& app, PageExtension extension) {
  // Extensions are appended in order and never merged or replaced.
  app_parts(Access::runtime(app)).page_extensions.push_back(std::move(extension));
}

std::string page_bridge_script(std::string_view setup, std::string_view transport) {
  // The guard makes a second injection into the same page do nothing.
  std::string script = "(() => {\n  if (window.__KORRID__) return;\n";
  // The setup text is inserted as it is, before the transport expression, which must provide
  // listen, encode and post.
  script += setup;
  script += "  const transport = ";
  script += transport;
  script += R"js(;
  const pending = new Map();
  let next = 1;
  transport.listen((reply) => {
    const call = reply && pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value); else call.reject(reply.value);
  });
  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const id = next++;
    let text;
    try { text = transport.encode(id, cmd, args); } catch (e) { reject(String(e)); return; }
    if (text === undefined || text.length > )js";
  // The page rejects calls above the same limit that decode_call enforces, before posting them.
  script += std::to_string(kMaxCallBytes);
  script += R"js() {
      reject("invalid bridge call: too large");
      return;
    }
    pending.set(id, {resolve, reject});
    transport.post(id, text);
  });
  Object.defineProperty(window, "__KORRID__", {value: Object.freeze({invoke}), enumerable: false});
})();
)js";
  // The call ids start at 1 and increase; a reply whose id is not pending is ignored, and
  // `__KORRID__` is frozen and non-enumerable.
  return script;
}

}  // namespace korrid::shell
