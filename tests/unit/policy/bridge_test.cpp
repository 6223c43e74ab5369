#include "bridge.h"

#include <gtest/gtest.h>

#include <string>

namespace korrid::shell {
namespace {

TEST(DecodeCall, TakesTheCommandAndKeepsTheArguments) {
  struct Case {
    std::string text, command, args;
  };
  const Case cases[] = {
      {R"({"cmd":"plugin:notification|notify","args":{"title":"Hi"}})",
       "plugin:notification|notify", R"({"title":"Hi"})"},
      {R"({"id":7,"cmd":"greet"})", "greet", "null"},
      {" \t\r\n{ \"args\" : [1, -2.5e+3, true, null, \"x\"] , \"cmd\" : \"a\" } \n", "a",
       R"([1, -2.5e+3, true, null, "x"])"},
      {R"({"cmd":"\u0063md\/x","args":"\ud83d\ude00"})", "cmd/x", R"("\ud83d\ude00")"},
      {"{\"cmd\":\"caf\xC3\xA9\"}", "caf\xC3\xA9", "null"},
      {R"({"cmd":"x","extra":{"deep":[[[]]]},"args":0})", "x", "0"},
  };
  for (const auto& c : cases) {
    auto call = decode_call(c.text);
    ASSERT_TRUE(call) << c.text << ": " << call.error().text;
    EXPECT_EQ(call->command, c.command) << c.text;
    EXPECT_EQ(call->args, c.args) << c.text;
  }
}

TEST(DecodeCall, AnswersAnythingElseWithAReason) {
  std::string deep = R"({"cmd":"x","args":)" + std::string(200, '[') + std::string(200, ']') + "}";
  std::string huge = R"({"cmd":"x","args":")" + std::string(kMaxCallBytes, 'a') + "\"}";
  std::string long_name = R"({"cmd":")" + std::string(kMaxCommandBytes + 1, 'a') + "\"}";
  const std::string cases[] = {
      "",
      "null",
      "\"cmd\"",
      "[{\"cmd\":\"x\"}]",
      "{}",
      R"({"args":1})",
      R"({"cmd":5})",
      R"({"cmd":null})",
      R"({"cmd":""})",
      R"({"cmd":"a","cmd":"b"})",
      R"({"cmd":"a","args":1,"args":2})",
      R"({"cmd":"x"} trailing)",
      R"({"cmd":"x",})",
      R"({"cmd":"x" "args":1})",
      R"({"cmd":"x","args":01})",
      R"({"cmd":"x","args":1.})",
      R"({"cmd":"x","args":.5})",
      R"({"cmd":"x","args":-})",
      R"({"cmd":"x","args":tru})",
      R"({"cmd":"x","args":NaN})",
      R"({"cmd":"x","args":[1,]})",
      R"({"cmd":"x","args":{"a"}})",
      R"({"cmd":"x","args":{1:2}})",
      R"({'cmd':'x'})",
      R"({"cmd":"x)",
      R"({"cmd":"x\)",
      R"({"cmd":"x\q"})",
      R"({"cmd":"x\u12"})",
      R"({"cmd":"x\ud800"})",
      R"({"cmd":"x\udc00\ud800"})",
      R"({"cmd":"line\nbreak"})",
      "{\"cmd\":\"tab\there\"}",
      "{\"cmd\":\"x\xFF\"}",
      "{\"cmd\":\"x\xC0\xAF\"}",
      "{\"cmd\":\"x\xED\xA0\x80\"}",
      "{\"cmd\":\"x\xF4\x90\x80\x80\"}",
      "{\"cmd\":\"x\xE2\x82\"}",
      std::string("{\"cmd\":\"a\0b\"}", 13),
      std::string("{\"cmd\":\"a\"}\0", 12),
      deep,
      huge,
      long_name,
  };
  for (const auto& text : cases) {
    auto call = decode_call(text);
    ASSERT_FALSE(call) << text.substr(0, 80);
    EXPECT_TRUE(call.error().text.starts_with("invalid bridge call: ")) << call.error().text;
  }
}

TEST(DecodeCall, SurvivesEveryPrefixOfAValidCall) {
  // Truncated messages end anywhere, inside escapes and UTF-8 sequences.
  const std::string text =
      "{\"cmd\":\"plugin:x|y\",\"args\":{\"a\":[1,2.5e-3,\"\\u00e9\\ud83d\\ude00\xC3\xA9\"],"
      "\"b\":{\"c\":null,\"d\":false}}}";
  ASSERT_TRUE(decode_call(text));
  for (std::size_t n = 0; n < text.size(); ++n) EXPECT_FALSE(decode_call(text.substr(0, n))) << n;
}

}  // namespace
}  // namespace korrid::shell
