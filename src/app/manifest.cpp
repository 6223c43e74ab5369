/*
 * Builds the record the shell is started with from the product constants, the embedded UI files,
 * the permission tables and the default window icon. build_app_manifest parses kVersion with
 * parse_semver and aborts the process when it is invalid. make_local_content copies every embedded
 * file into a content store, which build_app_manifest then takes by move. The helpers above
 * parse_semver check its dot-separated identifiers and numbers.
 */
#include "app/manifest.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <iostream>

#include "app/embedded_assets.h"
#include "app/permissions.h"
#include "app/product.h"
#include "platform/default_icon.h"

namespace korrid::app {

namespace {

// Non-empty and made only of ASCII letters, digits or '-'. The cast to unsigned char keeps
// std::isalnum defined for bytes above 127.
bool is_identifier(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  return true;
}

bool is_numeric(std::string_view part) {
  return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
}

// "0" passes, but "01" is refused before parsing. A value too large for uint64 makes from_chars
// report an error, so it also gives none.
std::optional<std::uint64_t> number(std::string_view part) {
  if (!is_numeric(part) || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers; in a pre-release, numeric ones have no leading zero.
bool valid_identifiers(std::string_view text, bool pre_release) {
  // An empty part, as in "a..b" or a trailing dot, fails is_identifier and ends the loop with
  // false.
  while (true) {
    auto dot = text.find('.');
    auto part = text.substr(0, dot);
    if (!is_identifier(part)) return false;
    if (pre_release && is_numeric(part) && part.size() > 1 && part.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::expected<shell::SemVer, std::string> parse_semver(std::string_view text) {
  shell::SemVer version;
  std::string_view core = text;
  // Build metadata is split off first, at the first '+', so a '-' inside it stays metadata:
  // "1.0.0+a-b" gives metadata "a-b".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build_metadata = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build_metadata, false))
      return std::unexpected("invalid build metadata in " + std::string(text));
    core = core.substr(0, plus);
  }
  // The split is at the first '-', so later hyphens stay in the pre-release: "1.0.0-rc-1" gives
  // "rc-1".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true))
      return std::unexpected("invalid pre-release in " + std::string(text));
    core = core.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return std::unexpected("not MAJOR.MINOR.PATCH: " + std::string(text));
    auto value = number(core.substr(0, dot));
    if (!value) return std::unexpected("invalid version number in " + std::string(text));
    *fields[i] = *value;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return version;
}

shell::LocalContent make_local_content() {
  shell::LocalContent content;
  for (const auto& file : embedded_ui_files())
    content.add(std::string(file.path), std::string(file.data));
  return content;
}

shell::AppManifest build_app_manifest(shell::LocalContent local_content) {
  shell::AppManifest manifest;
  manifest.display_name = std::string(kDisplayName);
  manifest.version_text = std::string(kVersion);
  manifest.application_id = std::string(kApplicationId);
  manifest.package_name = std::string(kPackageName);
  manifest.package_description = std::string(kPackageDescription);
  manifest.installer_icons = {"icons/windows/32x32.png", "icons/windows/128x128.png",
                              "icons/windows/128x128@2x.png", "icons/windows/icon.png",
                              "icons/windows/icon.ico"};

  // The version is fixed at build time, so a bad one is a broken build; the process ends here
  // instead of running with no version.
  auto version = parse_semver(kVersion);
  if (!version) {
    std::cerr << "the built-in version is invalid: " << version.error() << "\n";
    std::abort();
  }
  manifest.version = *version;
  manifest.default_window_icon = platform::load_default_window_icon();
  manifest.permissions = permission_table();
  manifest.permission_catalogue = permission_catalogue();
  manifest.local_content = std::move(local_content);
  return manifest;
}

}  // namespace korrid::app
