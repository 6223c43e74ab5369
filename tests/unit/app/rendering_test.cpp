/*
 * Tests choose_rendering, which chooses between the engine's default compositing and none. An
 * understood gpu_choice of on or off decides alone. Otherwise, software GL forced through either
 * environment variable turns compositing off. Otherwise, compositing stays on when no node list is
 * given or any usable node has a driver other than vgem. An unknown choice falls back to these
 * facts and also yields a warning.
 */
#include "app/rendering.h"

#include <gtest/gtest.h>

namespace korrid::app {
namespace {

using shell::Compositing;
using platform::RenderNode;

// The fixtures are a usable GPU, a GPU the user cannot open, a usable node without rendering, and
// a usable node with no driver name.
const RenderNode kIntel{.name = "renderD128", .driver = "i915", .usable = true};
const RenderNode kAmdLocked{.name = "renderD129", .driver = "amdgpu", .usable = false};
const RenderNode kVgem{.name = "renderD130", .driver = "vgem", .usable = true};
const RenderNode kUnnamed{.name = "renderD131", .driver = "", .usable = true};

TEST(Rendering, CompositesOnTheGpuOnlyWhereThereIsOne) {
  using Nodes = std::optional<std::vector<RenderNode>>;
  struct Case {
    const char* name;
    RenderingFacts facts;
    Compositing expected;
  };
  // An empty list means that no nodes were found, unlike nullopt, which leaves the choice to the
  // engine unless software GL is forced.
  const Nodes none = std::vector<RenderNode>{};
  // LIBGL_ALWAYS_SOFTWARE of 1 or true forces software, while 0 or empty does not. GALLIUM_DRIVER
  // of llvmpipe or softpipe forces it, and iris does not.
  const Case cases[] = {
      {"no render node", {.render_nodes = none}, Compositing::Off},
      {"a GPU", {.render_nodes = Nodes{{kIntel}}}, Compositing::EngineDefault},
      {"a GPU the user may not open", {.render_nodes = Nodes{{kAmdLocked}}}, Compositing::Off},
      {"only a node without rendering", {.render_nodes = Nodes{{kVgem}}}, Compositing::Off},
      {"a GPU beside a node without rendering", {.render_nodes = Nodes{{kVgem, kIntel}}},
       Compositing::EngineDefault},
      {"a driver we cannot name", {.render_nodes = Nodes{{kUnnamed}}},
       Compositing::EngineDefault},
      {"the platform's engine chooses", {.render_nodes = std::nullopt},
       Compositing::EngineDefault},
      // Mesa was told to render on the CPU: a GPU then helps nothing.
      {"LIBGL_ALWAYS_SOFTWARE=1", {.libgl_always_software = "1", .render_nodes = Nodes{{kIntel}}},
       Compositing::Off},
      {"LIBGL_ALWAYS_SOFTWARE=true", {.libgl_always_software = "true", .render_nodes = Nodes{{kIntel}}},
       Compositing::Off},
      {"LIBGL_ALWAYS_SOFTWARE=0", {.libgl_always_software = "0", .render_nodes = Nodes{{kIntel}}},
       Compositing::EngineDefault},
      {"LIBGL_ALWAYS_SOFTWARE empty", {.libgl_always_software = "", .render_nodes = Nodes{{kIntel}}},
       Compositing::EngineDefault},
      {"GALLIUM_DRIVER=llvmpipe", {.gallium_driver = "llvmpipe", .render_nodes = Nodes{{kIntel}}},
       Compositing::Off},
      {"GALLIUM_DRIVER=softpipe", {.gallium_driver = "softpipe", .render_nodes = Nodes{{kIntel}}},
       Compositing::Off},
      {"GALLIUM_DRIVER=iris", {.gallium_driver = "iris", .render_nodes = Nodes{{kIntel}}},
       Compositing::EngineDefault},
      {"software GL where the engine chooses", {.gallium_driver = "llvmpipe", .render_nodes = std::nullopt},
       Compositing::Off},
      // The user's word wins over every fact.
      {"on without a GPU", {.gpu_choice = "on", .render_nodes = none}, Compositing::EngineDefault},
      {"on with software GL forced", {.gpu_choice = "on", .libgl_always_software = "1"},
       Compositing::EngineDefault},
      {"off with a GPU", {.gpu_choice = "off", .render_nodes = Nodes{{kIntel}}}, Compositing::Off},
      {"auto without a GPU", {.gpu_choice = "auto", .render_nodes = none}, Compositing::Off},
      {"auto with a GPU", {.gpu_choice = "auto", .render_nodes = Nodes{{kIntel}}},
       Compositing::EngineDefault},
      {"empty is auto", {.gpu_choice = "", .render_nodes = none}, Compositing::Off},
      {"unknown word chooses for the machine", {.gpu_choice = "yes", .render_nodes = none},
       Compositing::Off},
      {"case matters", {.gpu_choice = "OFF", .render_nodes = Nodes{{kIntel}}},
       Compositing::EngineDefault},
  };
  // Only the compositing field is compared here; the warning is tested separately.
  for (const auto& c : cases) EXPECT_EQ(choose_rendering(c.facts).compositing, c.expected) << c.name;
}

TEST(Rendering, SaysSoWhenTheChoiceIsNotUnderstood) {
  const std::vector<RenderNode> none;
  // The three words and the empty string are understood, and so is a choice left unset, so none of
  // them warns.
  for (const char* understood : {"auto", "on", "off", ""})
    EXPECT_EQ(choose_rendering({.gpu_choice = understood, .render_nodes = none}).warning,
              std::nullopt)
        << understood;
  EXPECT_EQ(choose_rendering({.render_nodes = none}).warning, std::nullopt);
  auto choice = choose_rendering({.gpu_choice = "gpu", .render_nodes = none});
  ASSERT_TRUE(choice.warning);
  // The warning quotes the value it did not understand, lists the accepted words, and says that
  // the machine's facts decide.
  EXPECT_EQ(*choice.warning,
            "KORRID_CLOUD_GPU is \"gpu\", which is not auto, on or off; choosing for this machine");
}

}  // namespace
}  // namespace korrid::app
