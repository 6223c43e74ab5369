/*
 * Checks how downloads are judged and named. `body_is_complete` compares received bytes with the
 * announced length. `download_destination` puts a name into the first folder that exists.
 * `plain_file_name` turns any text into one name of at most 255 bytes. `numbered_file_name` adds "
 * (n)" before the extension and still keeps to that limit.
 */
#include "app/saved_downloads.h"

#include <gtest/gtest.h>

#include "download_check.h"

#include <set>
#include <string>

#include "base/utf8.h"

namespace korrid::app {
namespace {

using std::filesystem::path;

// On a URL that does not parse, records a failure and falls back to "about:invalid", so the
// remaining cases still run.
url::Url parsed(const std::string& text) {
  auto u = url::parse(text);
  if (!u) ADD_FAILURE() << "does not parse: " << text;
  return u ? *u : *url::parse("about:invalid");
}

// A body counts as complete when it matches the announced length or when no length was announced.
// It also counts as complete when it was encoded, since decoded sizes cannot be checked against
// encoded ones. Both short and long bodies fail.
TEST(BodyIsComplete, OnlyWhatArrivedAsAnnouncedOrWithoutALengthToCheck) {
  struct Case {
    const char* name;
    shell::ReceivedBody body;
    bool complete;
  };
  const Case cases[] = {
      {"as announced", {.received = 1000, .announced = 1000, .encoded = false}, true},
      {"cut short", {.received = 4096, .announced = 1048576, .encoded = false}, false},
      {"nothing of it", {.received = 0, .announced = 2000000, .encoded = false}, false},
      {"more than announced", {.received = 1001, .announced = 1000, .encoded = false}, false},
      {"empty, as announced", {.received = 0, .announced = 0, .encoded = false}, true},
      {"no length announced", {.received = 4096, .announced = std::nullopt, .encoded = false}, true},
      // Decoded bytes against the length of the encoded ones: not comparable.
      {"gzip, decoded to more", {.received = 600000, .announced = 1516, .encoded = true}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::body_is_complete(c.body), c.complete) << c.name;
}

// Folders are tried in order: Downloads, then home, then temporary files. The name comes from the
// proposal's last component. If that is empty, ".", ".." or the root, the name comes from the last
// URL path segment without query or fragment, left undecoded. Otherwise the name is "download".
TEST(DownloadDestination, KeepsTheNameAndMovesIntoTheBestFolder) {
  const DownloadFolders all{path("/home/u/Downloads"), path("/home/u"), path("/tmp")};
  struct Case {
    const char* name;
    path proposed;
    const char* url;
    DownloadFolders folders;
    path expected;
  };
  // In the over-long case, the proposal's last component is ".." plus 254 bytes, 256 in all. It is
  // cut to 255 and is not treated as "..".
  const Case cases[] = {
      {"proposed name moves to Downloads", "/var/engine/report.pdf",
       "https://k.example/files/other.bin", all, "/home/u/Downloads/report.pdf"},
      {"bare proposed name", "report.pdf", "https://k.example/x", all,
       "/home/u/Downloads/report.pdf"},
      {"no final component: last URL segment, query left out", "/var/engine/",
       "https://k.example/files/report.pdf?version=2#top", all, "/home/u/Downloads/report.pdf"},
      {"empty proposal", "", "https://k.example/a/b.zip", all, "/home/u/Downloads/b.zip"},
      {"escapes stay undecoded", "", "https://k.example/a%20b.pdf", all,
       "/home/u/Downloads/a%20b.pdf"},
      {"an escaped slash stays in the name", "", "https://k.example/a%2Fb", all,
       "/home/u/Downloads/a%2Fb"},
      {"proposal '..' is not a name", "/var/..", "https://k.example/c.txt", all,
       "/home/u/Downloads/c.txt"},
      {"proposal '.' is not a name", ".", "https://k.example/c.txt", all,
       "/home/u/Downloads/c.txt"},
      {"root proposal", "/", "https://k.example/c.txt", all, "/home/u/Downloads/c.txt"},
      {"an over-long proposal that is not UTF-8 is still saved",
       "/var/engine/.." + std::string(254, '\x80'), "https://k.example/c.txt", all,
       "/home/u/Downloads/.." + std::string(253, '\x80')},
      {"path ending in a slash", "", "https://k.example/folder/", all,
       "/home/u/Downloads/download"},
      {"server root", "", "https://k.example/", all, "/home/u/Downloads/download"},
      {"data URL", "", "data:text/plain,hello", all, "/home/u/Downloads/download"},
      {"blob URL", "", "blob:https://k.example/2c3b-11", all, "/home/u/Downloads/download"},
      {"an escaped '..' segment is resolved by the URL parser", "", "https://k.example/a/%2E%2E",
       all, "/home/u/Downloads/download"},
      {"no Downloads folder: home", "r.pdf", "https://k.example/", {std::nullopt, path("/home/u"), path("/tmp")},
       "/home/u/r.pdf"},
      {"neither: temporary files", "r.pdf", "https://k.example/",
       {std::nullopt, std::nullopt, path("/tmp")}, "/tmp/r.pdf"},
      {"no folder at all: a bare name nobody can save", "r.pdf", "https://k.example/",
       {std::nullopt, std::nullopt, std::nullopt}, "r.pdf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_destination(c.proposed, parsed(c.url), c.folders), c.expected) << c.name;
}

// Only the name counts: differing folders in the proposal and differing URLs give the same
// destination.
TEST(DownloadDestination, SameNameGivesSamePath) {
  const DownloadFolders folders{path("/d"), std::nullopt, std::nullopt};
  EXPECT_EQ(download_destination("/a/x.pdf", parsed("https://k.example/1"), folders),
            download_destination("/b/x.pdf", parsed("https://k.example/2"), folders));
}

// Slashes, NUL, control characters and DEL each become "_". A name that is empty, "." or ".."
// becomes "download". Valid UTF-8 passes unchanged.
TEST(PlainFileName, StaysOneNameDirectlyInTheFolder) {
  struct Case {
    std::string in, out;
  };
  // 300 bytes plus ".pdf" is cut to 251 bytes of stem so that the extension survives in 255.
  // Without an extension the stem is simply cut to 255.
  const std::string long_stem(300, 'a');
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"...", "..."},
      {".hidden", ".hidden"},
      {"a/b", "a_b"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {std::string("a\0b", 3), "a_b"},
      {"line\nbreak\ttab\x7F", "line_break_tab_"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      {long_stem + ".pdf", std::string(251, 'a') + ".pdf"},
      {long_stem, std::string(255, 'a')},
      // Over-long names that are not UTF-8: a run of stray continuation
      // bytes is cut like any other bytes, so the cut leaves neither ".",
      // "..", nothing, nor a shorter name than needed.
      {".." + std::string(254, '\x80'), ".." + std::string(253, '\x80')},
      {"..." + std::string(253, '\x80'), "..." + std::string(252, '\x80')},
      {"a" + std::string(255, '\x80'), "a" + std::string(254, '\x80')},
      {std::string(300, '\x80'), std::string(255, '\x80')},
      // A character that does not fit goes whole; a broken one is bytes.
      {std::string(253, 'a') + "\xF0\x9F\x98\x80", std::string(253, 'a')},
      {std::string(254, 'a') + "\xF0\x9F", std::string(254, 'a') + "\xF0"},
      {std::string(300, 'a') + "\x80.pdf", std::string(251, 'a') + ".pdf"},
  };
  // Besides the exact result, every output must stay within the 255-byte limit.
  for (const auto& c : cases) {
    auto out = plain_file_name(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_LE(out.size(), 255u) << c.in;
  }

  // A cut never splits a character: 127 two-byte characters fit, not 128.
  std::string wide;
  // 140 two-byte characters make 280 bytes. 128 of them would be 256 bytes, so 127 remain, which
  // is 254 bytes.
  for (int i = 0; i < 140; ++i) wide += "\xC3\xA9";
  auto cut = plain_file_name(wide);
  EXPECT_EQ(cut.size(), 254u);
}

// The number goes before the last dot. A leading dot, a trailing dot, or a long suffix after the
// dot does not count as an extension. Number 0 leaves the name unchanged.
TEST(NumberedFileName, CountsBeforeTheExtensionAsBrowsersDo) {
  struct Case {
    const char* name;
    unsigned n;
    std::string out;
  };
  const Case cases[] = {
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 12, "report (12).pdf"},
      {"README", 2, "README (2)"},
      {".bashrc", 1, ".bashrc (1)"},
      {"archive.tar.gz", 1, "archive (1).tar.gz"},
      {"photo.final.jpeg", 1, "photo.final (1).jpeg"},
      {"trailing.", 1, "trailing. (1)"},
      {"a.this-is-not-an-extension-at-all", 1, "a.this-is-not-an-extension-at-all (1)"},
      {"download", 3, "download (3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_file_name(c.name, c.n), c.out) << c.name << " " << c.n;

  // Long names lose the end of their stem, never the number or extension.
  std::string name = std::string(251, 'x') + ".pdf";
  auto numbered = numbered_file_name(name, 7);
  EXPECT_EQ(numbered.size(), 255u);
  EXPECT_TRUE(numbered.ends_with("x (7).pdf")) << numbered;
}

// Numbers 1 to 200 must each give a name within 255 bytes and valid UTF-8, and no name may repeat
// another number's name or the original. The expected first names show that when a cut would
// reproduce the input, one more whole character is dropped.
TEST(NumberedFileName, EveryNumberGivesAnotherNameEvenAtTheLengthLimit) {
  std::string e_acute;  // 246 bytes
  // 123 characters of 2 bytes each. "x" plus these, plus " (1).pdf", makes 255 bytes.
  for (int i = 0; i < 123; ++i) e_acute += "\xC3\xA9";
  struct Case {
    const char* what;
    std::string name;
    std::string first;  // numbered 1
  };
  const Case cases[] = {
      // Cut to fit, the stem would lose its own " (1)" and get it back.
      {"255 bytes ending in (1)", std::string(247, 'x') + " (1).pdf",
       std::string(246, 'x') + " (1).pdf"},
      {"the same without an extension", std::string(251, 'x') + " (1)",
       std::string(250, 'x') + " (1)"},
      {"the character given up goes whole", "x" + e_acute + " (1).pdf",
       "x" + e_acute.substr(2) + " (1).pdf"},
      {"short names are only added to", "report (1).pdf", "report (1) (1).pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_file_name(c.name, 1), c.first) << c.what;
    std::set<std::string> seen{c.name};
    for (unsigned n = 1; n <= 200; ++n) {
      auto numbered = numbered_file_name(c.name, n);
      EXPECT_LE(numbered.size(), 255u) << c.what << " " << n;
      EXPECT_TRUE(is_valid_utf8(numbered)) << c.what << " " << n;
      EXPECT_TRUE(seen.insert(numbered).second) << c.what << ": " << n << " repeats " << numbered;
    }
  }
}

}  // namespace
}  // namespace korrid::app
