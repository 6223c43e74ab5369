// What a second launch sends to the running instance, on every platform,
// and what a running instance refuses to read from a peer.
#include "hand_over_message.h"

#include <gtest/gtest.h>

#include <string>

namespace korrid {
namespace {

namespace message = platform::hand_over_message;

// Writes the four bytes lowest first, whatever the host's byte order; u32(12) gives 0x0C and then
// three zero bytes.
std::string u32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

// A length-prefixed string as the payload holds it: field("/w") is u32(2) followed by the two
// bytes.
std::string field(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())) + s; }

TEST(HandOverMessageTest, EveryFieldArrivesAsSent) {
  const platform::HandOver cases[] = {
      {.arguments = {}, .working_directory = "", .activation_token = ""},
      {.arguments = {"/usr/bin/korrid-cloud", "--hidden", ""}, .working_directory = "/home/a b",
       .activation_token = "gnome-shell/Korrid/1234-0-host_TIME42"},
      {.arguments = {std::string("nul\0inside", 10), "\xff\xfe"}, .working_directory = "/",
       .activation_token = std::string(1000, 't')},
  };
  for (const auto& sent : cases) {
    auto bytes = message::encode(sent);
    ASSERT_TRUE(bytes);
    // The header alone tells a reader how many payload bytes to wait for, and that must equal what
    // encode put after the header.
    auto length = message::payload_length(bytes->substr(0, message::kHeaderSize));
    ASSERT_TRUE(length);
    ASSERT_EQ(*length, bytes->size() - message::kHeaderSize);
    auto got = message::decode_payload(std::string_view(*bytes).substr(message::kHeaderSize));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->arguments, sent.arguments);
    EXPECT_EQ(got->working_directory, sent.working_directory);
    EXPECT_EQ(got->activation_token, sent.activation_token);
  }
}

// Both platforms' launches speak to each other's builds of the same
// version: the bytes are fixed, not the machine's.
TEST(HandOverMessageTest, TheBytesAreLittleEndianLengthsAfterTheMagic) {
  platform::HandOver sent{.arguments = {"k", "--hidden"}, .working_directory = "/w", .activation_token = "t"};
  // The order is working directory, token, then each argument, with no argument count, so the
  // arguments run to the payload's end. The total is 6+5+5+12 = 28, which is 0x1c, the length
  // after the magic.
  std::string payload = std::string("\x02\0\0\0/w", 6) + std::string("\x01\0\0\0t", 5) +
                        std::string("\x01\0\0\0k", 5) + std::string("\x08\0\0\0--hidden", 12);
  EXPECT_EQ(message::encode(sent), "KRH1" + std::string("\x1c\0\0\0", 4) + payload);
}

TEST(HandOverMessageTest, OversizedHandOversAreNotEncoded) {
  platform::HandOver big{.arguments = {std::string(message::kMaxPayload, 'a')},
                         .working_directory = "/", .activation_token = ""};
  EXPECT_FALSE(message::encode(big));
  // Every argument here is empty, so this case goes over by count rather than by text bytes.
  platform::HandOver many{.arguments = std::vector<std::string>(message::kMaxArguments + 1),
                          .working_directory = "/", .activation_token = ""};
  EXPECT_FALSE(message::encode(many));
}

TEST(HandOverMessageTest, HeadersThatAreNotOursAreRefused) {
  struct Case {
    const char* name;
    std::string header;
    std::optional<std::size_t> length;
  };
  // kMaxPayload is accepted, so the limit is inclusive. Fewer than the magic plus four length
  // bytes gives no length.
  const Case cases[] = {
      {"ours", "KRH1" + u32(12), 12},
      {"largest allowed", "KRH1" + u32(message::kMaxPayload), message::kMaxPayload},
      {"one byte over", "KRH1" + u32(message::kMaxPayload + 1), std::nullopt},
      {"another magic", "KRH2" + u32(12), std::nullopt},
      {"short", "KRH1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(message::payload_length(c.header), c.length) << c.name;
}

TEST(HandOverMessageTest, AStartThatCannotBeOursIsToldAtOnce) {
  struct Case {
    const char* name;
    std::string start;
    bool ours;
  };
  // Any prefix of the magic, the empty one included, may still become ours. The first byte that
  // leaves the magic is refused without waiting for more.
  const Case cases[] = {
      {"nothing yet", "", true},
      {"part of the magic", "KR", true},
      {"the magic", "KRH1", true},
      {"a whole header", "KRH1" + u32(12), true},
      {"another magic", "KRH2", false},
      {"a length first", u32(0x7fffffff), false},
      {"one wrong byte", "X", false},
  };
  for (const auto& c : cases) EXPECT_EQ(message::starts_like_ours(c.start), c.ours) << c.name;
}

TEST(HandOverMessageTest, PayloadsThatDoNotParseAreRefused) {
  // The directory and the token come first, then kMaxArguments + 1 empty arguments, one over the
  // limit.
  std::string many_arguments = field("/") + field("");
  for (std::size_t i = 0; i <= message::kMaxArguments; ++i) many_arguments += field("");
  struct Case {
    const char* name;
    std::string payload;
  };
  // "no token" shows the token field is needed even when empty, and "string longer than the rest"
  // declares 100 bytes where only 5 remain.
  const Case cases[] = {
      {"empty", ""},
      {"no token", field("/")},
      {"string longer than the rest", field("/") + u32(100) + "short"},
      {"stray bytes after the last argument", field("/") + field("") + field("a") + "xy"},
      {"too many arguments", many_arguments},
  };
  for (const auto& c : cases) EXPECT_FALSE(message::decode_payload(c.payload)) << c.name;
}

}  // namespace
}  // namespace korrid
