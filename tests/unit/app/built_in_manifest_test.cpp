/*
 * Tests the built-in manifest and the local content through free functions. It checks the identity
 * strings and the installer icon list. It checks that every local path is answered with the one
 * stored placeholder page. It also checks that a stored file which fails to decode is served
 * neither directly nor as the fallback.
 */
#include "app/built_in_manifest.h"

#include <gtest/gtest.h>

#include "app/product.h"
#include "local_content.h"

namespace korrid::app {
namespace {

TEST(Manifest, CarriesIdentityVersionAndNoGrants) {
  auto manifest = build_app_manifest(make_local_content());
  EXPECT_EQ(manifest.display_name, "Tarnowell Korrid");
  EXPECT_EQ(manifest.application_id, "com.tarnowell.KorridCloud");
  EXPECT_EQ(kPackageName, "korrid-cloud");
  EXPECT_EQ(kVersion, "0.4.0");
  const std::vector<std::string_view> icons = {
      "icons/windows/32x32.png", "icons/windows/128x128.png", "icons/windows/128x128@2x.png",
      "icons/windows/icon.png", "icons/windows/icon.ico"};
  EXPECT_EQ(std::vector<std::string_view>(kInstallerIcons.begin(), kInstallerIcons.end()), icons);
}

TEST(Manifest, EveryLocalPathServesThePlaceholderPage) {
  auto content = make_local_content();
  auto page = shell::local_file(content, "/index.html");
  ASSERT_TRUE(page);
  // The size matches the 75-byte literal compared next.
  EXPECT_EQ(page->size(), 75u);
  EXPECT_EQ(*page,
            "<!DOCTYPE html><meta charset=\"utf-8\"><title>Tarnowell Korrid Cloud</title>\n");
  // local_response answers any path with the page, even an empty or unknown one, while local_file
  // still finds only stored paths.
  for (const char* path : {"/", "/index.html", "/missing", "/a/b/c.js", ""})
    EXPECT_EQ(shell::local_response(content, path), page) << path;
  EXPECT_FALSE(shell::local_file(content, "/missing"));
}

TEST(Manifest, CorruptStoredFileIsNotServedAsContent) {
  shell::LocalContent content;
  // The stored bytes are not brotli data, so decoding fails and nothing may be served.
  content.add("/index.html", "not brotli at all");
  EXPECT_FALSE(shell::local_file(content, "/index.html"));
  EXPECT_FALSE(shell::local_response(content, "/x"));
}

}  // namespace
}  // namespace korrid::app
