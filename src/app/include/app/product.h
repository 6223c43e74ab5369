// The constants that make this application Korrid Cloud, fixed at build time.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace korrid::app {

inline constexpr std::string_view kDisplayName = "Tarnowell Korrid";
inline constexpr std::string_view kApplicationId = "com.tarnowell.KorridCloud";
// Set by the build from the project's version.
inline constexpr std::string_view kVersion = KORRID_VERSION;
inline constexpr std::string_view kPackageName = "korrid-cloud";
inline constexpr std::string_view kPackageDescription =
    "Tarnowell Korrid: the hosted Korrid application in a desktop window of its own";
inline constexpr std::string_view kPackageAuthors = "";
// For the installer, in this order.
inline constexpr std::array<std::string_view, 5> kInstallerIcons = {
    "icons/windows/32x32.png", "icons/windows/128x128.png", "icons/windows/128x128@2x.png",
    "icons/windows/icon.png", "icons/windows/icon.ico"};

// The maker's hosted server, host only.
inline constexpr std::string_view kDefaultServer = "https://korrid.tarnowell.com";
inline constexpr std::string_view kServerEnvironmentVariable = "KORRID_CLOUD_URL";
inline constexpr std::string_view kSettingsFolder = "tarnowell-korrid-cloud";
inline constexpr std::string_view kSettingsFile = "server";
// In the same folder under the state home: where the main window was left.
inline constexpr std::string_view kPlacementFile = "main-window";

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kHiddenSwitch = "--hidden";

inline constexpr double kWindowWidth = 1400, kWindowHeight = 900;
inline constexpr double kMinWindowWidth = 900, kMinWindowHeight = 600;

inline constexpr std::size_t kManifestThreadStack = 8 * 1024 * 1024;

}  // namespace korrid::app
