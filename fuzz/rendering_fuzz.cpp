// Fuzzes the rendering choice: the environment's values and the reading of
// render nodes from a made-up /dev/dri and /sys/class/drm.
//
// The input: a byte saying which of KORRID_CLOUD_GPU, LIBGL_ALWAYS_SOFTWARE
// and GALLIUM_DRIVER are set, their values between 0xFF bytes, then entries
// of /dev/dri, each "name 0xFE driver" between 0xFF bytes. An entry is a
// file, or a dangling link (a node this process cannot open) when its name
// starts with '!'; a driver is a link under /sys/class/drm/NAME/device. For
// every input:
//  - render_nodes_in lists exactly the renderD* entries, in name order,
//    each with its driver link's last component and whether it can be opened;
//  - "on" and "off" are obeyed without a word; unset, empty or "auto"
//    chooses for the machine without a word; any other value is named in
//    the warning and chooses for the machine;
//  - for the machine, compositing is off exactly when Mesa is told to render
//    in software or, where nodes were read, none is usable with a driver that
//    renders.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/rendering.h"
#include "freedesktop/render_nodes.h"
#include "promise.h"

namespace {

using korrid::fuzz::promise;
namespace app = korrid::app;
namespace fs = std::filesystem;
using korrid::platform::RenderNode;
using korrid::shell::Compositing;

const fs::path& scratch() {
  static const fs::path folder = [] {
    char made[] = "/tmp/korrid-rendering-fuzz-XXXXXX";
    if (!mkdtemp(made)) korrid::fuzz::broken("cannot make a scratch folder");
    static fs::path cleanup = made;
    std::atexit([] {
      std::error_code error;
      fs::remove_all(cleanup, error);
    });
    return cleanup;
  }();
  return folder;
}

// A name a folder can hold.
bool is_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string shown(const std::vector<RenderNode>& nodes) {
  std::string out;
  for (const auto& node : nodes) out += node.name + ":" + node.driver + (node.usable ? "+ " : "- ");
  return out;
}

// Writes the made-up machine and says what it holds.
std::vector<RenderNode> make_machine(korrid::fuzz::Bytes& input, const fs::path& dri, const fs::path& drm) {
  std::error_code error;
  fs::remove_all(dri, error);
  fs::remove_all(drm, error);
  fs::create_directories(dri);
  fs::create_directories(drm);
  std::map<std::string, RenderNode> expected;
  while (!input.empty()) {
    std::string_view entry = input.until('\xFF');
    std::string_view name = entry.substr(0, entry.find('\xFE'));
    std::string_view driver = name.size() < entry.size() ? entry.substr(name.size() + 1) : std::string_view{};
    bool closed = name.starts_with('!');
    if (closed) name.remove_prefix(1);
    if (!is_file_name(name) || fs::exists(fs::symlink_status(dri / std::string(name)))) continue;
    if (closed) {
      fs::create_symlink(scratch() / "nowhere", dri / std::string(name), error);
    } else {
      std::ofstream(dri / std::string(name)).put('\0');
    }
    RenderNode node{std::string(name), {}, !closed};
    if (is_file_name(driver)) {
      fs::create_directories(drm / std::string(name) / "device", error);
      fs::create_symlink(fs::path("../../bus/drivers") / std::string(driver), drm / std::string(name) / "device" / "driver",
                         error);
      if (!error) node.driver = driver;
    }
    if (node.name.starts_with("renderD")) expected[node.name] = node;
  }
  std::vector<RenderNode> list;
  for (auto& [name, node] : expected) list.push_back(node);
  return list;
}

bool renders_in_software(const app::RenderingFacts& facts) {
  auto is_one_of = [](const std::optional<std::string>& value, std::initializer_list<std::string_view> words) {
    return value && std::find(words.begin(), words.end(), *value) != words.end();
  };
  if (is_one_of(facts.libgl_always_software, {"1", "true", "y", "yes"})) return true;
  if (is_one_of(facts.gallium_driver, {"llvmpipe", "softpipe", "swrast"})) return true;
  if (!facts.render_nodes) return false;
  return std::none_of(facts.render_nodes->begin(), facts.render_nodes->end(), [](const RenderNode& node) {
    return node.usable && node.driver != "vgem" && node.driver != "vkms";
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korrid::fuzz::Bytes input(data, size);
  std::uint8_t set = input.byte();
  app::RenderingFacts facts;
  auto value = [&](int bit) -> std::optional<std::string> {
    std::string text(input.until('\xFF'));
    if (set & bit) return text;
    return std::nullopt;
  };
  facts.gpu_choice = value(1);
  facts.libgl_always_software = value(2);
  facts.gallium_driver = value(4);

  if (set & 8) {
    const fs::path dri = scratch() / "dev-dri", drm = scratch() / "sys-class-drm";
    auto expected = make_machine(input, dri, drm);
    auto nodes = korrid::platform::render_nodes_in(dri, drm);
    bool same = nodes.size() == expected.size();
    for (std::size_t i = 0; same && i < nodes.size(); ++i)
      same = nodes[i].name == expected[i].name && nodes[i].driver == expected[i].driver &&
             nodes[i].usable == expected[i].usable;
    promise(same, "the render nodes are the renderD entries, in order, with their drivers",
            {shown(nodes), shown(expected)});
    facts.render_nodes = nodes;
  }

  auto choice = app::choose_rendering(facts);
  const auto& gpu = facts.gpu_choice;
  if (gpu == "on" || gpu == "off") {
    promise(choice == app::RenderingChoice{gpu == "on" ? Compositing::EngineDefault : Compositing::Off, std::nullopt},
            "on and off are obeyed without a word", {*gpu});
    return 0;
  }
  bool chosen_quietly = !gpu || gpu->empty() || *gpu == "auto";
  promise(chosen_quietly ? !choice.warning : choice.warning && choice.warning->find(*gpu) != std::string::npos,
          chosen_quietly ? "an automatic choice says nothing" : "another value is named in the warning",
          {gpu.value_or("(unset)"), choice.warning.value_or("(none)")});
  promise(choice.compositing == (renders_in_software(facts) ? Compositing::Off : Compositing::EngineDefault),
          "compositing is off exactly where Mesa would render in software",
          {facts.libgl_always_software.value_or("(unset)"), facts.gallium_driver.value_or("(unset)"),
           facts.render_nodes ? shown(*facts.render_nodes) : "(not read)"});
  return 0;
}
