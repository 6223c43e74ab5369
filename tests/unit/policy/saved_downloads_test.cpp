#include "app/saved_downloads.h"

#include <gtest/gtest.h>

#include "download_check.h"

#include <string>

namespace korrid::app {
namespace {

using std::filesystem::path;

url::Url parsed(const std::string& text) {
  auto u = url::parse(text);
  if (!u) ADD_FAILURE() << "does not parse: " << text;
  return u ? *u : *url::parse("about:invalid");
}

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

TEST(DownloadDestination, KeepsTheNameAndMovesIntoTheBestFolder) {
  const DownloadFolders all{path("/home/u/Downloads"), path("/home/u"), path("/tmp")};
  struct Case {
    const char* name;
    path proposed;
    const char* url;
    DownloadFolders folders;
    path expected;
  };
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

TEST(DownloadDestination, SameNameGivesSamePath) {
  const DownloadFolders folders{path("/d"), std::nullopt, std::nullopt};
  EXPECT_EQ(download_destination("/a/x.pdf", parsed("https://k.example/1"), folders),
            download_destination("/b/x.pdf", parsed("https://k.example/2"), folders));
}

TEST(PlainFileName, StaysOneNameDirectlyInTheFolder) {
  struct Case {
    std::string in, out;
  };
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
  };
  for (const auto& c : cases) EXPECT_EQ(plain_file_name(c.in), c.out) << c.in;

  // A cut never splits a character: 127 two-byte characters fit, not 128.
  std::string wide;
  for (int i = 0; i < 140; ++i) wide += "\xC3\xA9";
  auto cut = plain_file_name(wide);
  EXPECT_EQ(cut.size(), 254u);
}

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

}  // namespace
}  // namespace korrid::app
