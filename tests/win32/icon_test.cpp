// The default window icon, compared pixel for pixel with the source PNG
// images, decoded at build time without Windows (make_icon_data.py).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "platform/default_icon.h"
#include "support.h"
#include "win32/icon_win32.h"

namespace {

using namespace korrid;
using namespace korrid::test;
using platform::Image;

// Icon-group resource id in this test executable, loaded below at each size from 16 to 256.
constexpr int kApplicationIcon = 32512;

// Raw RGBA bytes at four bytes per pixel, row after row, which is how same_pixels indexes them.
std::string reference(const std::string& name) {
  return read_file(test_folder() / "icon-data" / (name + ".rgba"));
}

// The first differing pixel, for a readable failure.
::testing::AssertionResult same_pixels(const Image& image, int size, const std::string& expected) {
  // The size checks come first, so the byte loop cannot read past the end of either buffer.
  if (image.width != size || image.height != size)
    return ::testing::AssertionFailure() << "image is " << image.width << "x" << image.height << ", want "
                                         << size << "x" << size;
  if (expected.size() != image.rgba.size())
    return ::testing::AssertionFailure() << "reference has " << expected.size() << " bytes, image "
                                         << image.rgba.size();
  // Steps one pixel at a time: pixel p = i / 4 sits at x = p % size, y = p / size. For size 32 and
  // i = 132, p = 33, which is (1, 1).
  for (std::size_t i = 0; i < expected.size(); i += 4) {
    if (std::memcmp(&image.rgba[i], &expected[i], 4) != 0) {
      // char may be signed, so the value goes through unsigned char first; 0xff then prints as 255
      // rather than -1.
      auto channel = [](auto v) { return static_cast<int>(static_cast<unsigned char>(v)); };
      return ::testing::AssertionFailure()
             << "pixel (" << (i / 4) % size << ", " << (i / 4) / size << ") is RGBA " << channel(image.rgba[i])
             << "," << channel(image.rgba[i + 1]) << "," << channel(image.rgba[i + 2]) << ","
             << channel(image.rgba[i + 3]) << ", want " << channel(expected[i]) << "," << channel(expected[i + 1])
             << "," << channel(expected[i + 2]) << "," << channel(expected[i + 3]);
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(DefaultWindowIcon, IsTheImageOfTheSystemsLargeIconSize) {
  auto icon = platform::load_default_window_icon();
  ASSERT_TRUE(icon.has_value());
  ASSERT_EQ(icon->size(), 1u);
  const int size = GetSystemMetrics(SM_CXICON);
  ASSERT_EQ(GetSystemMetrics(SM_CYICON), size);
  // Set by the test below for the run it starts.
  if (auto wanted = GetEnvironmentVariableW(L"KORRID_TEST_LARGE_ICON", nullptr, 0)) {
    std::wstring text(wanted, L'\0');
    // The second call returns the length without the terminator, so "48" gives 3 and then 2, and
    // the resize drops the null.
    text.resize(GetEnvironmentVariableW(L"KORRID_TEST_LARGE_ICON", text.data(), wanted));
    ASSERT_EQ(size, std::stoi(text)) << "the system's large-icon size";
  }
  EXPECT_TRUE(same_pixels(icon->front(), size, reference("icon-" + std::to_string(size))));
}

// Wine derives the large-icon size from the display's resolution: 48 at
// 144 dots per inch, for DPI-unaware programs too (Windows reports those 32
// and scales their windows instead). The test above runs again in a new
// process under that setting.
TEST(DefaultWindowIcon, FollowsLargeIconMetricsOf48) {
  const wchar_t desktop[] = L"Control Panel\\Desktop";
  SavedRegistryValue saved(HKEY_CURRENT_USER, desktop, L"LogPixels");
  // 144 dots per inch are written to LogPixels; saved puts the old value back at the end of the
  // scope.
  const DWORD dpi = 144;
  ASSERT_TRUE(write_registry_value(HKEY_CURRENT_USER, desktop, L"LogPixels", REG_DWORD, &dpi, sizeof dpi));
  // The child copies the environment when it starts, so the variable is set just before the start
  // and removed just after.
  SetEnvironmentVariableW(L"KORRID_TEST_LARGE_ICON", L"48");
  wchar_t self[MAX_PATH];
  // The child runs this same test executable, filtered to the test above.
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  auto run = Process::start(self, {L"--gtest_filter=DefaultWindowIcon.IsTheImageOfTheSystemsLargeIconSize"});
  SetEnvironmentVariableW(L"KORRID_TEST_LARGE_ICON", nullptr);
  ASSERT_TRUE(run.started());
  // The child's output is attached, so its own failure message shows here.
  EXPECT_EQ(run.wait(), 0u) << run.output();
}

TEST(DefaultWindowIcon, EachSizeOfTheGroupIsItsOwnImage) {
  // Each size is compared with its own reference, so an image scaled from another size would fail.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    auto image = platform::win32::load_icon_resource(GetModuleHandleW(nullptr), kApplicationIcon, size, size);
    ASSERT_TRUE(image.has_value()) << image.error().text;
    EXPECT_TRUE(same_pixels(*image, size, reference("icon-" + std::to_string(size))));
  }
}

TEST(DefaultWindowIcon, IconsWithoutAlphaTakeTransparencyFromTheMask) {
  struct Case {
    const char* name;
    int group;
  } cases[] = {{"24-bit colour and mask", 200}, {"monochrome", 201}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = platform::win32::load_icon_resource(GetModuleHandleW(nullptr), c.group, 32, 32);
    ASSERT_TRUE(image.has_value()) << image.error().text;
    EXPECT_TRUE(same_pixels(*image, 32, reference("test-icon-" + std::to_string(c.group))));
  }
}

TEST(DefaultWindowIcon, AnExecutableWithoutTheIconHasNone) {
  // The helper program is built without resources.
  auto probe = Process::start(probe_path(), {L"default-icon"});
  ASSERT_EQ(probe.wait(), 0u);
  EXPECT_EQ(split_lines(probe.output()), std::vector<std::string>{"none"});
  // 4242 is used as a group id this executable lacks, so the load returns no image.
  EXPECT_FALSE(platform::win32::load_icon_resource(GetModuleHandleW(nullptr), 4242, 32, 32).has_value());
}

}  // namespace
