// read_small_file on what can stand at a settings path: only a regular file
// is read, and nothing else may keep the caller waiting.
#include "base/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>

namespace korrid {
namespace {

namespace fs = std::filesystem;

class ReadSmallFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korrid-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // A read that blocks ends the test binary instead of hanging the run.
    ::alarm(20);
  }
  void TearDown() override {
    ::alarm(0);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path write(const char* name, const std::string& bytes) {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
    return root_ / name;
  }
  fs::path root_;
};

TEST_F(ReadSmallFileTest, ReadsRegularFilesUpToTheLimitOnly) {
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink(root_ / "fifo", root_ / "link-to-fifo");
  fs::create_directory(root_ / "folder");
  struct Case {
    const char* name;
    fs::path path;
    std::size_t limit;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"regular", write("a", "https://x.example\n"), 100, "https://x.example\n"},
      {"empty", write("empty", ""), 100, ""},
      {"exactly the limit", write("ten", "0123456789"), 10, "0123456789"},
      {"one byte over", write("eleven", "0123456789a"), 10, std::nullopt},
      {"missing", root_ / "missing", 100, std::nullopt},
      {"folder", root_ / "folder", 100, std::nullopt},
      // Without O_NONBLOCK, open() waits here for a writer that never comes.
      {"FIFO without a writer", root_ / "fifo", 100, std::nullopt},
      {"link to a FIFO", root_ / "link-to-fifo", 100, std::nullopt},
      // A device that never ends, read up to the limit, was the old answer.
      {"endless device", "/dev/zero", 100, std::nullopt},
      {"terminal-like device", "/dev/null", 100, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_small_file(c.path, c.limit), c.expected) << c.name;
}

// What replace_file_contents leaves: the new bytes in full, or on failure
// the old file untouched, and never its temporary beside it.
TEST_F(ReadSmallFileTest, ReplacingAFileLeavesTheNewContentOrTheOldOneAndNothingElse) {
  struct Case {
    const char* name;
    std::function<fs::path()> prepare;  // the path to replace
    bool replaced;
  };
  const Case cases[] = {
      {"new file in a folder still to be made", [&] { return root_ / "a" / "b" / "zoom"; }, true},
      {"existing file", [&] { return write("zoom", "110\n"); }, true},
      {"a folder where the file belongs", [&] {
         fs::create_directories(root_ / "dir" / "inside");
         return root_ / "dir";
       }, false},
      {"a file where the folder belongs", [&] {
         write("plain", "x");
         return root_ / "plain" / "zoom";
       }, false},
  };
  for (const auto& c : cases) {
    const fs::path path = c.prepare();
    auto before = read_small_file(path);
    auto result = replace_file_contents(path, "125\n");
    EXPECT_EQ(result.has_value(), c.replaced) << c.name;
    EXPECT_EQ(read_small_file(path), c.replaced ? std::optional<std::string>("125\n") : before) << c.name;
    if (!c.replaced) {
      EXPECT_FALSE(result.error().text.empty()) << c.name;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace korrid
