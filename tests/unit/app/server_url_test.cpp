#include "app/server_url.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace korrid::app {
namespace {

constexpr const char* kDefault = "https://korrid.tarnowell.com/";

// A config folder of its own for each case, holding the settings file when
// the case has one.
class ConfigFolder {
 public:
  explicit ConfigFolder(const std::optional<std::string>& file_bytes) {
    path_ = std::filesystem::temp_directory_path() /
            ("korrid-server-url-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_ / "tarnowell-korrid-cloud");
    if (file_bytes) {
      std::ofstream out(path_ / "tarnowell-korrid-cloud" / "server", std::ios::binary);
      out << *file_bytes;
    }
  }
  ~ConfigFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Case {
  const char* name;
  std::optional<std::string> environment;
  std::optional<std::string> file;
  std::string expected;
};

TEST(ResolveServerUrl, TakesEnvironmentThenFileThenDefault) {
  const Case cases[] = {
      {"nothing set", std::nullopt, std::nullopt, kDefault},
      {"localhost over http with a port", "http://localhost:8080", std::nullopt,
       "http://localhost:8080/"},
      {"127.0.0.1 with port and path", "http://127.0.0.1:3000/app/x?y", std::nullopt,
       "http://127.0.0.1:3000/app/x?y"},
      {"loopback in capitals", "HTTP://LOCALHOST:9/", std::nullopt, "http://localhost:9/"},
      {"https on localhost", "https://localhost:8443/", std::nullopt, "https://localhost:8443/"},
      // Only http and https load a page a window can show.
      {"WebSocket on localhost rejected", "ws://localhost/", std::nullopt, kDefault},
      {"javascript on localhost rejected", "javascript://localhost/%0Aalert(1)", std::nullopt,
       kDefault},
      {"file on localhost rejected", "file://localhost/etc/passwd", std::nullopt, kDefault},
      {"ftp on 127.0.0.1 rejected", "ftp://127.0.0.1/", std::nullopt, kDefault},
      {"another scheme on localhost in the file rejected", std::nullopt, "wss://localhost/\n",
       kDefault},
      {"https elsewhere", "https://korrid.example.org/team", std::nullopt,
       "https://korrid.example.org/team"},
      {"https with default port", "https://korrid.example.org:443/", std::nullopt,
       "https://korrid.example.org/"},
      {"http elsewhere rejected, file not consulted", "http://korrid.example.org/",
       "https://from-file.example.org/", kDefault},
      {"empty variable rejected, file not consulted", "", "https://from-file.example.org/",
       kDefault},
      {"bare host rejected", "korrid.example.org", std::nullopt, kDefault},
      {"IPv6 over https accepted", "https://[::1]:8443/", std::nullopt, "https://[::1]:8443/"},
      {"IPv6 loopback over http rejected", "http://[::1]:8080/", std::nullopt, kDefault},
      {"other loopback address rejected", "http://127.0.0.2/", std::nullopt, kDefault},
      {"localhost with a trailing dot rejected", "http://localhost./", std::nullopt, kDefault},
      {"variable blanks left to the parser", " https://a.example/ \n", std::nullopt,
       "https://a.example/"},
      {"file used when variable unset", std::nullopt, "https://from-file.example.org/",
       "https://from-file.example.org/"},
      {"file first line only, CRLF, blanks", std::nullopt,
       "  https://from-file.example.org/x \t\r\nhttps://second.example/\n",
       "https://from-file.example.org/x"},
      {"file without line end", std::nullopt, "http://localhost:1", "http://localhost:1/"},
      {"file line trimmed of Unicode white space", std::nullopt,
       "\u3000\u00a0https://wide.example/\u2028", "https://wide.example/"},
      {"empty file", std::nullopt, "", kDefault},
      {"blank first line", std::nullopt, "   \r\nhttps://second.example/\n", kDefault},
      {"byte-order mark stays and fails to parse", std::nullopt,
       "\xEF\xBB\xBFhttps://bom.example/\n", kDefault},
      {"non-UTF-8 file ignored", std::nullopt, "https://bad\xFF.example/\n", kDefault},
      // Only LF ends a line; the URL parser itself drops the CR.
      {"lone CR is not a line end", std::nullopt, "https://a.example/\rb\n",
       "https://a.example/b"},
      {"http file value rejected", std::nullopt, "http://korrid.example.org/\n", kDefault},
  };
  for (const auto& c : cases) {
    ConfigFolder folder(c.file);
    auto result = resolve_server_url({c.environment, folder.path()});
    EXPECT_EQ(result.href(), c.expected) << c.name;
  }
}

TEST(ResolveServerUrl, ARefusedValueIsNamedInOneLineWithoutItsPassword) {
  struct Refusal {
    const char* name;
    std::optional<std::string> environment;
    std::optional<std::string> file;
    std::optional<std::string> shown;  // none: no line
    bool from_file = false;
  };
  const Refusal cases[] = {
      {"nothing set", std::nullopt, std::nullopt, std::nullopt},
      {"accepted", "http://localhost:8080/", std::nullopt, std::nullopt},
      {"accepted from the file", std::nullopt, "https://a.example/\n", std::nullopt},
      {"empty file", std::nullopt, "", std::nullopt},
      {"another scheme", "ws://localhost/", std::nullopt, R"("ws://localhost/")"},
      {"as the parser writes it", "  WS://LocalHost:80/a b", std::nullopt, R"("ws://localhost/a%20b")"},
      {"http elsewhere", "http://korrid.example.org/", std::nullopt,
       R"("http://korrid.example.org/")"},
      {"empty variable", "", std::nullopt, R"("")"},
      {"a password", "ws://ana:s3cr%3At@localhost/", std::nullopt, R"("ws://ana:***@localhost/")"},
      {"a user alone", "http://ana@korrid.example.org/", std::nullopt,
       R"("http://ana@korrid.example.org/")"},
      {"a password in what does not parse", "https://ana:s3cret@bad host/x@y", std::nullopt,
       R"("https://ana:***@bad host/x@y")"},
      {"a password with ':' and '@' in it", "https://ana:s3:c@r@bad host/", std::nullopt,
       R"("https://ana:***@bad host/")"},
      {"an '@' only in the path", "https://bad host/x:y@z", std::nullopt,
       R"("https://bad host/x:y@z")"},
      {"a password without a scheme, read as an opaque path", "ana:s3cret@host", std::nullopt,
       R"("ana:***@host")"},
      {"no slashes: all of the userinfo hidden", "mailto:ana@korrid.example.org", std::nullopt,
       R"("mailto:***@korrid.example.org")"},
      {"control characters and quotes escaped", "bad\x1b[31m\"\\\r\n", std::nullopt,
       R"("bad\x1b[31m\"\\\x0d\x0a")"},
      {"from the file", std::nullopt, "ftp://localhost/\r\n", R"("ftp://localhost/")", true},
      {"blank first line of the file", std::nullopt, " \nhttps://a.example/\n", R"("")", true},
  };
  for (const auto& c : cases) {
    ConfigFolder folder(c.file);
    auto resolved = resolve_server({c.environment, folder.path()});
    if (!c.shown) {
      EXPECT_EQ(resolved.refusal, std::nullopt) << c.name;
      continue;
    }
    std::string source = c.from_file
                             ? "\"" + (folder.path() / "tarnowell-korrid-cloud" / "server").string() + "\""
                             : std::string("KORRID_CLOUD_URL");
    EXPECT_EQ(resolved.server.href(), kDefault) << c.name;
    EXPECT_EQ(resolved.refusal, "korrid-cloud: server address " + *c.shown + " from " + source +
                                    " refused (only https, or http on localhost or 127.0.0.1, is "
                                    "used); using https://korrid.tarnowell.com/\n")
        << c.name;
    EXPECT_EQ(resolved.refusal->find("s3"), std::string::npos) << c.name;
  }
}

// A value stays refused while windows are built one after another: the line
// is said when the refusal begins, not for every window.
TEST(ResolveServerUrl, SaysARefusalOnceWhileTheSameValueStaysRefused) {
  ConfigFolder folder(std::nullopt);
  ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  struct Step {
    const char* value;
    int lines;
  };
  const Step steps[] = {{"ws://localhost/", 1}, {"ws://localhost/", 0}, {"ws://localhost/", 0},
                        {"ftp://localhost/", 1}, {"http://localhost/", 0}, {"ftp://localhost/", 1}};
  for (const auto& step : steps) {
    ::setenv("KORRID_CLOUD_URL", step.value, 1);
    testing::internal::CaptureStderr();
    (void)resolve_server_url();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), step.lines) << step.value << ": " << said;
    if (step.lines) {
      EXPECT_NE(said.find(step.value), std::string::npos) << said;
    }
  }
  ::unsetenv("KORRID_CLOUD_URL");
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(ResolveServerUrl, NoConfigFolderMeansNoFile) {
  EXPECT_EQ(resolve_server_url({std::nullopt, std::nullopt}).href(), kDefault);
  EXPECT_EQ(resolve_server_url({"http://localhost/", std::nullopt}).href(), "http://localhost/");
}

TEST(ResolveServerUrl, ReadsTheFileAfreshOnEveryCall) {
  ConfigFolder folder("https://first.example/\n");
  EXPECT_EQ(resolve_server_url({std::nullopt, folder.path()}).href(), "https://first.example/");
  std::ofstream(folder.path() / "tarnowell-korrid-cloud" / "server", std::ios::trunc)
      << "https://second.example/\n";
  EXPECT_EQ(resolve_server_url({std::nullopt, folder.path()}).href(), "https://second.example/");
}

TEST(ResolveServerUrl, UnreadableSettingsPathIsNoFile) {
  // A folder where the file should be cannot be read as text.
  ConfigFolder folder(std::nullopt);
  std::filesystem::create_directories(folder.path() / "tarnowell-korrid-cloud" / "server");
  EXPECT_EQ(resolve_server_url({std::nullopt, folder.path()}).href(), kDefault);
}

TEST(ResolveServerUrl, FifoAtTheSettingsPathIsNoFileAndDoesNotWait) {
  // Opening a FIFO for reading waits for a writer; start-up must not.
  ConfigFolder folder(std::nullopt);
  auto path = folder.path() / "tarnowell-korrid-cloud" / "server";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ::alarm(20);
  EXPECT_EQ(resolve_server_url({std::nullopt, folder.path()}).href(), kDefault);
  ::alarm(0);
}

}  // namespace
}  // namespace korrid::app
