// The clean end of the process (Quit, the session's end) takes what its
// unfinished downloads wrote and nothing else, on every platform.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_commit.h"

namespace korrid::platform {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own under the system's temporary folder: the
// same tests may run in other checkouts at the same moment.
class Scratch {
 public:
  Scratch() {
    std::random_device random;
    do path_ = fs::temp_directory_path() / ("korrid-pending-" + std::to_string(random()));
    while (!fs::create_directory(path_));
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path) {
  std::ostringstream out;
  out << std::ifstream(path, std::ios::binary).rdbuf();
  return out.str();
}

std::set<fs::path> names_in(const fs::path& folder) {
  std::set<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// "report.pdf", then "report (1).pdf".
std::optional<fs::path> report(unsigned n) {
  if (n > 1) return std::nullopt;
  return fs::path(n == 0 ? "report.pdf" : "report (1).pdf");
}

TEST(PendingFiles, DiscardAllTakesEveryUnfinishedDownloadAndNothingElse) {
  enum class Came { nothing_written, written, discarded, published };
  struct Case {
    const char* what;
    Came came;
    bool second_folder;
  } const cases[] = {
      {"written to", Came::written, false},
      {"nothing written yet", Came::nothing_written, false},
      {"written to, in another folder", Came::written, true},
      {"discarded already", Came::discarded, false},
      {"published", Came::published, false},
  };
  Scratch first, second;
  // Another program's files and folder, beside ours.
  for (const auto* folder : {&first, &second}) {
    write(folder->path() / "notes.txt", "another program's");
    fs::create_directory(folder->path() / "photos");
    write(folder->path() / "photos" / "a.jpg", "another program's");
  }
  const std::set<fs::path> theirs = {"notes.txt", "photos"};

  // Each moved at least once, as a download holds its file.
  std::vector<PendingFile> pending;
  for (const auto& c : cases) {
    auto made = PendingFile::create((c.second_folder ? second : first).path());
    ASSERT_TRUE(made) << c.what << ": " << made.error().text;
    if (c.came != Came::nothing_written) write(made->path(), c.what);
    if (c.came == Came::discarded) made->discard();
    if (c.came == Came::published) {
      auto saved = made->publish(report);
      ASSERT_TRUE(saved) << c.what << ": " << saved.error().text;
    }
    pending.push_back(std::move(*made));
  }

  PendingFile::discard_all();
  auto published = theirs;
  published.insert("report.pdf");
  EXPECT_EQ(names_in(first.path()), published);
  EXPECT_EQ(names_in(second.path()), theirs);
  EXPECT_EQ(read(first.path() / "report.pdf"), "published");
  for (const auto* folder : {&first, &second}) {
    EXPECT_EQ(read(folder->path() / "notes.txt"), "another program's");
    EXPECT_EQ(read(folder->path() / "photos" / "a.jpg"), "another program's");
  }

  // The objects stay usable: each says it is done, and then goes.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    EXPECT_FALSE(fs::exists(pending[i].path())) << cases[i].what;
    EXPECT_FALSE(pending[i].publish(report)) << cases[i].what;
    pending[i].discard();
  }
  pending.clear();
  EXPECT_EQ(names_in(first.path()), published);
  EXPECT_EQ(names_in(second.path()), theirs);

  // A download after that works as before.
  auto next = PendingFile::create(first.path());
  ASSERT_TRUE(next) << next.error().text;
  write(next->path(), "whole");
  EXPECT_EQ(next->publish(report).value_or(fs::path()), first.path() / "report (1).pdf");
  EXPECT_EQ(read(first.path() / "report (1).pdf"), "whole");
}

// A download's file that another takes the place of is discarded then, not
// left for the end, and the one that took its place is the live one.
TEST(PendingFiles, OneAssignedOverGoesAtOnce) {
  Scratch folder;
  auto replaced = PendingFile::create(folder.path());
  auto taking = PendingFile::create(folder.path());
  ASSERT_TRUE(replaced && taking);
  write(replaced->path(), "replaced");
  write(taking->path(), "taking");
  const auto replaced_path = replaced->path(), taking_path = taking->path();
  *replaced = std::move(*taking);
  EXPECT_FALSE(fs::exists(replaced_path));
  EXPECT_EQ(replaced->path(), taking_path);
  EXPECT_EQ(read(taking_path), "taking");
  PendingFile::discard_all();
  EXPECT_TRUE(names_in(folder.path()).empty());
}

}  // namespace
}  // namespace korrid::platform
