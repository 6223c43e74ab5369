/*
 * Tests the manifest built from local content: its identity, its empty permissions and service
 * settings, its lack of a content security policy, and its installer icons. It also tests lookup
 * on LocalContent and serving with a fallback to the page. Last, it checks which SemVer strings
 * parse_semver accepts and which it rejects.
 */
#include "app/manifest.h"

#include <gtest/gtest.h>

#include "app/product.h"

namespace korrid::app {
namespace {

TEST(Manifest, CarriesIdentityVersionAndNoGrants) {
  auto manifest = build_app_manifest(make_local_content());
  EXPECT_EQ(manifest.display_name, "Tarnowell Korrid");
  EXPECT_EQ(manifest.application_id, "com.tarnowell.KorridCloud");
  EXPECT_EQ(manifest.package_name, "korrid-cloud");
  // SemVer fields, as the cases below show, are major, minor, patch, pre-release and build
  // metadata.
  EXPECT_EQ(manifest.version, (shell::SemVer{0, 4, 0, "", ""}));
  EXPECT_TRUE(manifest.permissions.empty());
  EXPECT_TRUE(manifest.service_settings.empty());
  EXPECT_FALSE(manifest.security.content_security_policy);
  const std::vector<std::string> icons = {
      "icons/windows/32x32.png", "icons/windows/128x128.png", "icons/windows/128x128@2x.png",
      "icons/windows/icon.png", "icons/windows/icon.ico"};
  EXPECT_EQ(manifest.installer_icons, icons);
}

TEST(Manifest, EveryLocalPathServesThePlaceholderPage) {
  auto content = make_local_content();
  auto page = content.lookup("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size(), 75u);
  EXPECT_EQ(*page,
            "<!DOCTYPE html><meta charset=\"utf-8\"><title>Tarnowell Korrid Cloud</title>\n");
  for (const char* path : {"/", "/index.html", "/missing", "/a/b/c.js", ""})
    EXPECT_EQ(content.serve(path), page) << path;
  EXPECT_FALSE(content.lookup("/missing"));
}

TEST(Manifest, CorruptStoredFileIsNotServedAsContent) {
  shell::LocalContent content;
  content.add("/index.html", "not brotli at all");
  EXPECT_FALSE(content.lookup("/index.html"));
  EXPECT_FALSE(content.serve("/x"));
}

TEST(SemVer, ParsesTheStandardForms) {
  struct Case {
    const char* text;
    std::optional<shell::SemVer> expected;
  };
  // Rejected cases: too few or too many numbers, a leading zero in a number or in a numeric
  // pre-release part, an empty pre-release or empty part, a non-digit number, a leading space, and
  // a number too large. Build metadata may keep leading zeros, as "001" shows.
  const Case cases[] = {
      {"0.4.0", shell::SemVer{0, 4, 0, "", ""}},
      {"1.22.333", shell::SemVer{1, 22, 333, "", ""}},
      {"1.0.0-alpha.1", shell::SemVer{1, 0, 0, "alpha.1", ""}},
      {"1.0.0+build.5", shell::SemVer{1, 0, 0, "", "build.5"}},
      {"1.0.0-rc.1+sha.0abc", shell::SemVer{1, 0, 0, "rc.1", "sha.0abc"}},
      {"1.0.0+001", shell::SemVer{1, 0, 0, "", "001"}},
      {"1.0", std::nullopt},
      {"1.0.0.0", std::nullopt},
      {"01.0.0", std::nullopt},
      {"1.0.0-01", std::nullopt},
      {"1.0.0-", std::nullopt},
      {"1.0.0-a..b", std::nullopt},
      {"1.0.x", std::nullopt},
      {"", std::nullopt},
      {" 1.0.0", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_semver(c.text);
    if (c.expected) {
      // gtest evaluates the streamed message only when the assertion fails, so error() is read
      // only when there is no value.
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
}

}  // namespace
}  // namespace korrid::app
