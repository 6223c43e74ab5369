#include "app/window_placement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace korrid::app {
namespace {

using shell::MonitorArea;
using shell::WindowPlacement;

const std::vector<MonitorArea> kOneMonitor = {{0, 0, 1920, 1080}};
// A laptop's screen with a larger monitor to its left, its top lower.
const std::vector<MonitorArea> kTwoMonitors = {{0, 0, 1366, 768}, {-2560, -400, 2560, 1440}};

TEST(PlacementText, ReadsBackWhatItWrites) {
  const WindowPlacement cases[] = {
      {1400, 900, std::nullopt, false},
      {1200, 700, std::pair{-2400, -300}, false},
      {1000, 650, std::pair{40, 30}, true},
  };
  for (const auto& placement : cases) {
    const std::string text = placement_text(placement);
    auto parsed = parse_placement(text);
    ASSERT_TRUE(parsed) << text << parsed.error().text;
    EXPECT_EQ(*parsed, placement) << text;
  }
}

TEST(PlacementText, RefusesWhatIsNotAPlacement) {
  const char* cases[] = {
      "",                                   // an empty file: written by nobody
      "position 10 10\n",                   // no size
      "size 1400\n",                        // half a size
      "size 0 900\n",                       // no window is that small
      "size 1400 900 1\n",                  // a word too many
      "size 1400 900\nsize 800 600\n",      // which one?
      "size 1400 900\nposition 10\n",       // half a position
      "size 1400 900\nposition 10 y\n",
      "size 1400 900\nposition 99999999 0\n",
      "size 1400 900\nmaximised\n",         // a word of no one's
      "size 14OO 900\n",
      "size -1400 900\n",
      "size +1400 900\n",
      "\x01\x02\x03 binary",
      "size 1400 900\nposition 1 2\nposition 3 4\n",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_placement(text)) << text;
}

TEST(PlacementText, ToleratesBlankLinesAndSpacing) {
  auto parsed = parse_placement("\n  size  1280   720 \n\nmaximized\n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (WindowPlacement{1280, 720, std::nullopt, true}));
  EXPECT_TRUE(parse_placement("size 1280 720"));  // no line end at the end
}

TEST(LiesOnAMonitor, NeedsEnoughOfTheWindowOnOneMonitor) {
  struct Case {
    const char* name;
    WindowPlacement placement;
    const std::vector<MonitorArea>& monitors;
    bool expected;
  };
  const Case cases[] = {
      {"no position: the system places it", {1400, 900, std::nullopt, false}, kOneMonitor, true},
      {"wholly on the monitor", {1400, 900, std::pair{100, 80}, false}, kOneMonitor, true},
      {"partly off the right edge", {1400, 900, std::pair{1700, 100}, false}, kOneMonitor, true},
      {"only a sliver on screen", {1400, 900, std::pair{1880, 100}, false}, kOneMonitor, false},
      {"beyond the right edge", {1400, 900, std::pair{1920, 0}, false}, kOneMonitor, false},
      {"above the top", {1400, 900, std::pair{0, -900}, false}, kOneMonitor, false},
      {"far away", {1400, 900, std::pair{5000, 5000}, false}, kOneMonitor, false},
      {"on the monitor to the left", {1400, 900, std::pair{-2000, -300}, false}, kTwoMonitors, true},
      {"where that monitor was, now gone", {1400, 900, std::pair{-2000, -300}, false}, kOneMonitor,
       false},
      {"in the gap below the larger one's bottom", {1400, 900, std::pair{-1500, 1100}, false},
       kTwoMonitors, false},
      {"no monitors known", {1400, 900, std::pair{0, 0}, false}, {}, false},
      {"maximised, on screen", {1400, 900, std::pair{10, 10}, true}, kOneMonitor, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lies_on_a_monitor(c.placement, c.monitors), c.expected) << c.name;
}

// A state folder of its own for each case.
class PlacementFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("korrid-placement-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

 public:
  std::filesystem::path file() const { return folder_ / "sub" / "main-window"; }
  void write(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::optional<WindowPlacement> load(std::string& said) {
    std::ostringstream errors;
    auto placement = load_placement(file(), kOneMonitor, errors);
    said = errors.str();
    return placement;
  }

 private:
  std::filesystem::path folder_;
};

TEST_F(PlacementFile, FirstStartSaysNothing) {
  std::string said;
  EXPECT_EQ(load(said), std::nullopt);
  EXPECT_EQ(said, "");
}

TEST_F(PlacementFile, WhatTheKeeperWroteComesBack) {
  const WindowPlacement placement{1000, 700, std::pair{300, 200}, true};
  placement_keeper(file())(placement);  // the folder is made as it goes
  std::string said;
  EXPECT_EQ(load(said), placement);
  EXPECT_EQ(said, "");
  // Replaced whole, with nothing of the writing left beside it.
  placement_keeper(file())({900, 600, std::nullopt, false});
  EXPECT_EQ(load(said), (WindowPlacement{900, 600, std::nullopt, false}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(PlacementFile, DamagedOrUnreadableFileIsNamedInOneLine) {
  struct Case {
    const char* name;
    std::function<void(PlacementFile&)> make;
  };
  const Case cases[] = {
      {"damaged", [](PlacementFile& t) { t.write("size 1400 nine hundred\n"); }},
      {"cut short by a full disk", [](PlacementFile& t) { t.write(""); }},
      {"a folder", [](PlacementFile& t) { std::filesystem::create_directories(t.file()); }},
      {"too large to be ours",
       [](PlacementFile& t) { t.write(std::string(100000, ' ') + "size 1400 900\n"); }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(file().parent_path());
    c.make(*this);
    std::string said;
    EXPECT_EQ(load(said), std::nullopt) << c.name;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.name << ": " << said;
    EXPECT_NE(said.find(file().string()), std::string::npos) << c.name << ": " << said;
  }
}

TEST_F(PlacementFile, PlaceOnNoMonitorFallsBackSilently) {
  write("size 1400 900\nposition 4000 3000\n");
  std::string said;
  EXPECT_EQ(load(said), std::nullopt);
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace korrid::app
