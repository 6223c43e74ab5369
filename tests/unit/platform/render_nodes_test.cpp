/*
 * Tests render_nodes_in against a device tree made up in a fresh temporary folder. Plain files
 * under dev/dri carry each node's name and permissions, and a sys/class/drm/<name>/device/driver
 * symlink names the bound driver. SetUp builds the empty tree for every test and TearDown removes
 * it.
 */
#include "freedesktop/render_nodes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace korrid::platform {
namespace {

namespace fs = std::filesystem;

// A made-up /dev/dri and /sys/class/drm: plain files stand in for the
// device nodes, since only their names and permissions are looked at.
class RenderNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korrid-render-nodes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "dev/dri");
    fs::create_directories(root_ / "sys/class/drm");
    fs::create_directories(root_ / "sys/bus/pci/drivers");
  }
  void TearDown() override { fs::remove_all(root_); }

  // An empty driver name leaves the device folder without a driver link, which is a device with
  // nothing bound.
  void node(const std::string& name, const std::string& driver, fs::perms perms) {
    auto path = root_ / "dev/dri" / name;
    std::ofstream(path).put('\n');
    fs::permissions(path, perms);
    auto device = root_ / "sys/class/drm" / name / "device";
    fs::create_directories(device);
    if (!driver.empty()) {
      fs::create_directories(root_ / "sys/bus/pci/drivers" / driver);
      fs::create_symlink(root_ / "sys/bus/pci/drivers" / driver, device / "driver");
    }
  }
  std::vector<RenderNode> list() const {
    return render_nodes_in(root_ / "dev/dri", root_ / "sys/class/drm");
  }

  fs::path root_;
};

TEST_F(RenderNodes, NamesEachNodesDriverAndWhetherItMayBeOpened) {
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  node("renderD129", "amdgpu", rw);
  node("renderD128", "i915", rw);
  node("renderD130", "", rw);
  node("card0", "i915", rw);  // the display side: no use for rendering
  node("renderD131", "nouveau", fs::perms::owner_read);
  auto nodes = list();
  // Five nodes give four results: card0 is left out, and the rest come back ordered by name, 128
  // first, though 129 was made first.
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].name, "renderD128");
  EXPECT_EQ(nodes[0].driver, "i915");
  EXPECT_EQ(nodes[1].driver, "amdgpu");
  EXPECT_EQ(nodes[2].driver, "") << "a device with no driver bound";
  EXPECT_TRUE(nodes[0].usable && nodes[1].usable && nodes[2].usable);
  // Root opens anything, so only an unprivileged run sees the refusal.
  if (geteuid() != 0) {
    // renderD131 has read permission only, so lacking write access is what marks it unusable.
    EXPECT_FALSE(nodes[3].usable);
  }
}

TEST_F(RenderNodes, NoDeviceFolderIsNoNode) {
  // A missing dev/dri and an empty one both give an empty list, not an error.
  fs::remove_all(root_ / "dev/dri");
  EXPECT_TRUE(list().empty());
  fs::create_directories(root_ / "dev/dri");
  EXPECT_TRUE(list().empty());
}

}  // namespace
}  // namespace korrid::platform
