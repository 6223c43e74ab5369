// Zoom levels: the steps a key leads to, and what the zoom file may hold.
#include "app/zoom.h"

#include <gtest/gtest.h>

namespace korrid::app {
namespace {

using shell::ZoomKey;

TEST(Zoom, KeysStepThroughTheBrowsersLevelsAndStopAtTheEnds) {
  struct Case {
    double from;
    ZoomKey key;
    double to;
  };
  const Case cases[] = {
      {1.0, ZoomKey::In, 1.1},    {1.1, ZoomKey::In, 1.25},  {2.5, ZoomKey::In, 3.0},
      {3.0, ZoomKey::In, 3.0},    {1.0, ZoomKey::Out, 0.9},  {0.75, ZoomKey::Out, 0.67},
      {0.67, ZoomKey::Out, 0.67}, {2.5, ZoomKey::Reset, 1.0}, {0.67, ZoomKey::Reset, 1.0},
      // Between steps (another program's level): the nearest step that way.
      {1.2, ZoomKey::In, 1.25},   {1.2, ZoomKey::Out, 1.1},
      // Beyond the ends: back inside them.
      {5.0, ZoomKey::Out, 3.0},   {0.3, ZoomKey::In, 0.67},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(zoom_after(c.from, c.key), c.to) << c.from << " key " << static_cast<int>(c.key);
}

TEST(Zoom, TheFileHoldsOneOfTheStepsInWholePercents) {
  struct Case {
    std::string_view bytes;
    std::optional<double> level;
  };
  const Case cases[] = {
      {"125\n", 1.25}, {"125", 1.25}, {"67\n", 0.67}, {"300\n", 3.0}, {"100\n", 1.0},
      {"120\n", std::nullopt},   // not a step
      {"1250\n", std::nullopt},  {"", std::nullopt}, {"\n", std::nullopt},
      {"125\n\n", std::nullopt}, {" 125\n", std::nullopt}, {"125 %\n", std::nullopt},
      {"-100\n", std::nullopt},  {"1e2\n", std::nullopt}, {"99999999999999999999\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zoom_from_file_text(c.bytes), c.level) << "'" << c.bytes << "'";
  for (double step : kZoomLevels) {
    EXPECT_EQ(zoom_from_file_text(zoom_file_text(step)), step) << step;
  }
  EXPECT_EQ(zoom_percentage(0.67), "67 %");
  EXPECT_EQ(zoom_percentage(1.25), "125 %");
}

}  // namespace
}  // namespace korrid::app
