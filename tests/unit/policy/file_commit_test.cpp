#include "platform/file_commit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace korrid::platform {
namespace {

namespace fs = std::filesystem;

class FileCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("korrid-file-commit-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& path) {
    std::ostringstream out;
    out << std::ifstream(path, std::ios::binary).rdbuf();
    return out.str();
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename());
    return names;
  }

  fs::path folder_;
};

// "report.pdf", then "report (n).pdf".
std::optional<fs::path> numbered(unsigned n) {
  if (n > 3) return std::nullopt;
  return n == 0 ? fs::path("report.pdf") : fs::path("report (" + std::to_string(n) + ").pdf");
}

TEST_F(FileCommit, WritesPrivatelyThenTakesTheFirstFreeNameWithoutTouchingOthers) {
  write(folder_ / "report.pdf", "the user's own file");
  write(folder_ / "report (1).pdf", "another of theirs");

  auto pending = PendingFile::create(folder_);
  ASSERT_TRUE(pending) << pending.error().text;
  // The writer gets a path that does not exist, inside the folder.
  EXPECT_FALSE(fs::exists(pending->path()));
  EXPECT_EQ(pending->path().parent_path().parent_path(), folder_);
  write(pending->path(), "downloaded bytes");

  auto saved = pending->publish(numbered);
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, folder_ / "report (2).pdf");
  EXPECT_EQ(read(folder_ / "report (2).pdf"), "downloaded bytes");
  EXPECT_EQ(read(folder_ / "report.pdf"), "the user's own file");
  EXPECT_EQ(read(folder_ / "report (1).pdf"), "another of theirs");
  // The private place is gone.
  EXPECT_EQ(entries(), (std::set<std::string>{"report.pdf", "report (1).pdf", "report (2).pdf"}));
}

TEST_F(FileCommit, AFileThatAppearsWhileWritingIsKept) {
  auto pending = PendingFile::create(folder_);
  ASSERT_TRUE(pending);
  write(pending->path(), "ours");
  // Another program saves under the same name before we are done.
  write(folder_ / "report.pdf", "theirs");
  auto saved = pending->publish(numbered);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, folder_ / "report (1).pdf");
  EXPECT_EQ(read(folder_ / "report.pdf"), "theirs");
}

TEST_F(FileCommit, FailsWithoutLeavingAnythingWhenEveryNameIsTaken) {
  for (unsigned n = 0; n <= 3; ++n) write(folder_ / *numbered(n), "taken");
  auto before = entries();
  {
    auto pending = PendingFile::create(folder_);
    ASSERT_TRUE(pending);
    write(pending->path(), "ours");
    EXPECT_FALSE(pending->publish(numbered));
  }
  EXPECT_EQ(entries(), before);
  for (unsigned n = 0; n <= 3; ++n) EXPECT_EQ(read(folder_ / *numbered(n)), "taken");
}

TEST_F(FileCommit, RefusesNamesOutsideTheFolder) {
  for (const char* name : {"../escaped.pdf", "sub/inner.pdf", "/tmp/abs.pdf", "..", ".", ""}) {
    auto pending = PendingFile::create(folder_);
    ASSERT_TRUE(pending);
    write(pending->path(), "ours");
    EXPECT_FALSE(pending->publish([&](unsigned) { return fs::path(name); })) << name;
  }
  EXPECT_FALSE(fs::exists(folder_.parent_path() / "escaped.pdf"));
  EXPECT_TRUE(entries().empty());
}

TEST_F(FileCommit, DiscardingOrDroppingLeavesNothingBehind) {
  {
    auto pending = PendingFile::create(folder_);
    ASSERT_TRUE(pending);
    write(pending->path(), "partial");
    // A writer that failed may leave more than the file.
    write(pending->path().parent_path() / "leftover", "x");
    pending->discard();
    EXPECT_FALSE(pending->publish(numbered));
  }
  {
    auto dropped = PendingFile::create(folder_);
    ASSERT_TRUE(dropped);
    write(dropped->path(), "partial");
  }
  {
    auto nothing_written = PendingFile::create(folder_);
    ASSERT_TRUE(nothing_written);
    EXPECT_FALSE(nothing_written->publish(numbered));
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(FileCommit, LeftoversOfAnEndedProcessGoAtTheNextStartLiveOnesStay) {
  auto make = [&](const std::string& name) {
    fs::create_directory(folder_ / name);
    write(folder_ / name / "file", "partial");
    return folder_ / name;
  };
  make(".korrid-download-dead");  // nobody holds it: its process ended
  auto live = make(".korrid-download-live");
  int held = ::open(live.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Not ours to judge: a link to a folder elsewhere and a plain file.
  auto outside = folder_ / "outside";
  fs::create_directory(outside);
  write(outside / "file", "the user's");
  fs::create_directory_symlink(outside, folder_ / ".korrid-download-link");
  write(folder_ / ".korrid-download-plain", "the user's too");
  // A private folder of this process's own download in progress.
  auto running = PendingFile::create(folder_);
  ASSERT_TRUE(running);
  write(running->path(), "in progress");

  auto next = PendingFile::create(folder_);
  ASSERT_TRUE(next);
  auto names = entries();
  EXPECT_FALSE(names.contains(".korrid-download-dead"));
  EXPECT_TRUE(names.contains(".korrid-download-live"));
  EXPECT_EQ(read(live / "file"), "partial");
  EXPECT_EQ(read(outside / "file"), "the user's");
  EXPECT_EQ(read(folder_ / ".korrid-download-plain"), "the user's too");
  EXPECT_EQ(read(running->path()), "in progress");
  ::close(held);
}

TEST_F(FileCommit, CannotStartInAFolderThatIsNotThere) {
  EXPECT_FALSE(PendingFile::create(folder_ / "missing"));
}

}  // namespace
}  // namespace korrid::platform
