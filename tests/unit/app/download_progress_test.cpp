/*
 * Tests how running downloads become a launcher badge. launcher_badge turns a map from id to
 * received and expected bytes into a count and a size-weighted progress. DownloadsUnderWay shows
 * the badge that results from each report on its LauncherEntry.
 */
#include "app/download_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korrid::app {
namespace {

using platform::LauncherBadge;

TEST(LauncherBadge, CountsTheRunningAndWeighsProgressBySize) {
  // Decimal megabytes, so the quarters, tenths and halves used below stay whole numbers of bytes.
  constexpr std::uint64_t MB = 1'000'000;
  struct Case {
    std::string name;
    std::map<std::uint64_t, DownloadAmount> running;
    LauncherBadge badge;
  };
  // Badge fields are count, count_visible, progress, progress_visible. Clamp case: 3 MB of 1 MB
  // counts as 1 MB done, plus 0 of 1 MB, so 1 of 2 gives 0.5. An empty map gives the default
  // badge.
  const Case cases[] = {
      {"nothing runs: nothing shown", {}, {}},
      {"one of known size", {{1, {MB / 4, MB}}}, {1, true, 0.25, true}},
      // 0.8 MB of 1 MB and 0.6 MB of 3 MB: 1.4 of 4, not the mean of 0.8 and 0.2.
      {"two weighed by size", {{1, {8 * MB / 10, MB}}, {2, {6 * MB / 10, 3 * MB}}},
       {2, true, 0.35, true}},
      {"size unknown: counted, no progress", {{1, {MB, std::nullopt}}}, {1, true, 0, false}},
      {"an unknown size leaves the known ones' progress",
       {{1, {MB / 2, MB}}, {2, {5 * MB, std::nullopt}}}, {2, true, 0.5, true}},
      {"an announced size of 0 is no size", {{1, {10, 0}}}, {1, true, 0, false}},
      {"more received than announced stops at done", {{1, {3 * MB, MB}}, {2, {0, MB}}},
       {2, true, 0.5, true}},
      {"not started yet", {{1, {0, MB}}}, {1, true, 0, true}},
  };
  for (const auto& c : cases) {
    auto badge = launcher_badge(c.running);
    EXPECT_EQ(badge.count, c.badge.count) << c.name;
    EXPECT_EQ(badge.count_visible, c.badge.count_visible) << c.name;
    // A rounding-tolerant compare, since 1.4 / 4 is not exact in binary.
    EXPECT_DOUBLE_EQ(badge.progress, c.badge.progress) << c.name;
    EXPECT_EQ(badge.progress_visible, c.badge.progress_visible) << c.name;
  }
}

// Appends each badge shown to a vector owned by the test, so the whole sequence can be compared
// afterwards.
class RecordingEntry final : public platform::LauncherEntry {
 public:
  explicit RecordingEntry(std::vector<LauncherBadge>& shown) : shown_(shown) {}
  void show(const LauncherBadge& badge) override { shown_.push_back(badge); }

 private:
  std::vector<LauncherBadge>& shown_;
};

TEST(DownloadsUnderWay, ShowsEveryChangeAndClearsWhenTheLastEnds) {
  std::vector<LauncherBadge> shown;
  DownloadsUnderWay downloads(std::make_unique<RecordingEntry>(shown));
  downloads.report({.id = 7, .received = 0, .expected = 100, .ended = false});
  downloads.report({.id = 9, .received = 0, .expected = std::nullopt, .ended = false});
  downloads.report({.id = 7, .received = 50, .expected = 100, .ended = false});
  downloads.report({.id = 9, .received = 0, .expected = std::nullopt, .ended = true});
  // An end told twice, and one of a download never seen, change nothing.
  downloads.report({.id = 9, .received = 0, .expected = std::nullopt, .ended = true});
  downloads.report({.id = 3, .received = 0, .expected = std::nullopt, .ended = true});
  downloads.report({.id = 7, .received = 100, .expected = 100, .ended = true});
  // One badge per report. 7 starts: (1, 0). 9 joins with an unknown size: (2, 0). 7 reaches 50 of
  // 100: 0.5. 9 ends: (1, 0.5). The repeated end and the unknown id 3 each show the badge
  // unchanged. 7 ending clears it to the default badge.
  const std::vector<LauncherBadge> expected = {
      {1, true, 0, true}, {2, true, 0, true}, {2, true, 0.5, true}, {1, true, 0.5, true},
      {1, true, 0.5, true}, {1, true, 0.5, true}, {},
  };
  EXPECT_EQ(shown, expected);
}

}  // namespace
}  // namespace korrid::app
