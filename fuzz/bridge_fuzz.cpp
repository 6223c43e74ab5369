// Fuzzes the bridge's reading of a page's call text and the answer it gets.
//
// The reference is nlohmann's JSON reader (strict RFC 8259: it checks
// UTF-8, escapes and surrogates, and takes nothing after the value), read
// through its event interface so that repeated members and depth are seen.
// For every input:
//  - decode_call accepts exactly what is a JSON object with one string
//    member "cmd" (non-empty, at most kMaxCommandBytes, no control
//    character), at most one "args", nothing nested kMaxArgumentDepth deep;
//    the command is the member's string, the arguments the same JSON value;
//  - a decoded call written back as JSON decodes to the same call;
//  - answer_call carries out the channel fetch alone (null), refuses every
//    other command with its exact text, and fails an undecodable call with
//    the decoder's own message.
// Two differences from the reference are the bridge's on purpose and are
// not counted: a byte order mark (RFC 8259 lets a reader refuse it, and a
// page never sends one) and numbers beyond a double, which nlohmann alone
// refuses. nlohmann also ends its input at a NUL byte; JSON has no place for
// a raw NUL, so a text that holds one is no call.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.h"
#include "promise.h"

namespace {

using korrid::fuzz::promise;
using json = nlohmann::json;
namespace shell = korrid::shell;

// What the reference saw of the top-level object.
struct Seen : nlohmann::json_sax<json> {
  std::size_t depth = 0;        // containers open around the next value
  std::size_t deepest = 0;      // the deepest nesting of any value
  bool object = false;          // the top level is an object
  std::string member;           // the top-level member being read
  int commands = 0, arg_lists = 0;
  std::optional<std::string> command;  // the "cmd" member, when a string
  bool too_large_number = false;

  void value_at_depth() {
    deepest = std::max(deepest, depth);
  }
  bool scalar() {
    value_at_depth();
    return true;
  }
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& s) override {
    if (depth == 1 && member == "cmd") command = s;
    return scalar();
  }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override {
    if (depth == 0) object = true;
    value_at_depth();
    ++depth;
    return true;
  }
  bool start_array(std::size_t) override {
    value_at_depth();
    ++depth;
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool end_array() override {
    --depth;
    return true;
  }
  bool key(string_t& k) override {
    if (depth == 1) {
      member = k;
      commands += k == "cmd";
      arg_lists += k == "args";
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    // 406: a number that does not fit a double.
    too_large_number = error.id == 406;
    return false;
  }
};

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The commands the shell's services would have added, and a catalogue.
const std::vector<shell::PermissionSet>& catalogue() {
  static const std::vector<shell::PermissionSet> sets = {
      {"core:window", {"plugin:window|close", "plugin:window|minimize"}},
      {"notification:default", {"plugin:notification|notify"}},
  };
  return sets;
}
const std::vector<shell::PageExtension>& extensions() {
  static const std::vector<shell::PageExtension> added = {{"", {"plugin:tray|show", "cmd"}}};
  return added;
}
bool is_service_command(std::string_view command) {
  for (const auto& set : catalogue())
    for (const auto& c : set.commands)
      if (c == command) return true;
  for (const auto& e : extensions())
    for (const auto& c : e.commands)
      if (c == command) return true;
  return false;
}

void check_answer(std::string_view text, const korrid::Result<shell::BridgeCall>& call) {
  auto answer = shell::answer_call(catalogue(), extensions(), text);
  if (!call) {
    promise(!answer.json && answer.error == call.error().text, "an undecodable call fails with the decoder's text",
            {text, answer.error});
    promise(answer.error.starts_with("invalid bridge call: "), "a decoding error says it is one", {answer.error});
    return;
  }
  const std::string& command = call->command;
  if (command == shell::kChannelFetchCommand) {
    promise(answer.json == "null" && answer.error.empty(), "the channel fetch is carried out, with null", {text});
    return;
  }
  promise(!answer.json, "only the channel fetch is carried out", {text});
  std::string expected = "Command " + command +
                         (is_service_command(command) ? " not allowed by ACL" : " not found");
  promise(answer.error == expected, "a refused command gets its exact text", {text, answer.error, expected});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = shell::decode_call(text);
  check_answer(text, call);

  Seen seen;
  bool parsed = json::sax_parse(text.begin(), text.end(), &seen, nlohmann::detail::input_format_t::json, true);
  if (seen.too_large_number || text.starts_with("\xEF\xBB\xBF")) return 0;
  bool well_formed = parsed && text.find('\0') == std::string_view::npos && seen.object && seen.commands == 1 && seen.command && seen.arg_lists <= 1 &&
                     // a member's value is at depth 1: kMaxArgumentDepth levels below it are refused
                     seen.deepest < shell::kMaxArgumentDepth + 1 && !seen.command->empty() &&
                     seen.command->size() <= shell::kMaxCommandBytes;
  if (well_formed)
    for (unsigned char c : *seen.command) well_formed = well_formed && !is_control(c);
  promise(call.has_value() == well_formed, call ? "a call the reference refuses is decoded"
                                                : "a well-formed call is refused",
          {text, call ? call->command : call.error().text});
  if (!call) return 0;

  promise(call->command == *seen.command, "the command is the member's string", {text, call->command});
  json whole = json::parse(text);
  json args = json::parse(call->args);
  promise(whole.contains("args") ? args == whole["args"] : call->args == "null",
          "the arguments are the member's value", {text, call->args});

  // Written back, in either order and with white space, it is the same call.
  std::string name = json(call->command).dump();
  for (const std::string& again : {"{\"cmd\":" + name + ",\"args\":" + call->args + "}",
                                   " {\r\n\t\"args\" : " + call->args + " , \"cmd\" : " + name + " } "}) {
    auto back = shell::decode_call(again);
    promise(back && back->command == call->command && back->args == call->args,
            "a decoded call written back decodes to the same call", {text, again});
  }
  return 0;
}
