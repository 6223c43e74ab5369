// Downloads go straight to the Downloads folder, never over a file that is
// there, and are announced once saved.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/window.h"
#include "url/url.h"

namespace korrid::app {

inline constexpr std::string_view kFallbackFileName = "download";
inline constexpr std::string_view kDownloadSavedTitle = "Download saved";

// The folders a download may go to, best first; none when not to be had.
struct DownloadFolders {
  std::optional<std::filesystem::path> downloads, profile, temp;
};

// The user's folders as they are now. A Downloads folder that is named but
// missing is created, as browsers do; when that fails the next folder serves.
DownloadFolders current_download_folders();

// The name a download is saved under: the proposal's own file name, else the
// last segment of the URL's path (escapes kept), made into one plain name.
std::string download_file_name(const std::filesystem::path& proposed, const url::Url& url);

// `text` as a name the folder can hold directly. The result is never empty,
// "." or ".." ("download" then); holds no '/', NUL or other control
// character (each becomes '_'); is at most 255 bytes, a longer text losing
// the end of its stem and keeping its extension; and is valid UTF-8 when
// `text` was: a cut never splits a well-formed character.
std::string plain_file_name(std::string_view text);

// The n-th other name for `name` when it is taken: "report (1).pdf",
// "report (2).pdf", ...; n = 0 is the name itself. For n > 0 the result is
// at most 255 bytes, differs from `name` and from the result for every other
// n, ends in " (n)" and the extension, and is plain (as plain_file_name's
// results are) and valid UTF-8 when `name` is.
std::string numbered_file_name(std::string_view name, unsigned n);

std::filesystem::path download_destination(const std::filesystem::path& proposed,
                                           const url::Url& url, const DownloadFolders& folders);
std::filesystem::path download_destination(const std::filesystem::path& proposed,
                                           const url::Url& url);

// Raises one desktop notification through the notification service; a
// notification that cannot be shown is dropped.
void show_notification(const shell::AppHandle& app, std::string title, std::string body);

shell::DownloadHook download_hook();

}  // namespace korrid::app
