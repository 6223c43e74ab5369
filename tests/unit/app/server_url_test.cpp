#include "app/server_url.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
      {"any scheme on localhost", "ws://localhost/", std::nullopt, "ws://localhost/"},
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
