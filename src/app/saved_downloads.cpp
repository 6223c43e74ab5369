#include "app/saved_downloads.h"

#include <array>
#include <system_error>
#include <utility>

#include "base/utf8.h"
#include "platform/folders.h"
#include "shell/notification_service.h"

namespace korrid::app {

namespace {

constexpr std::size_t kMaxNameBytes = 255;

// The longest front of `text` of at most `limit` bytes that does not end
// inside a well-formed character. A byte that belongs to no character (a
// stray continuation byte) is cut after like any other: backing up over a
// run of them could shrink a name to nothing, or to "." or "..".
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t start = limit;
  // A character's lead byte is at most three bytes before its last one.
  while (start > 0 && limit - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  if (start < limit) {
    if (auto decoded = decode_utf8(text, start); decoded && start + decoded->length > limit)
      return text.substr(0, start);
  }
  return text.substr(0, limit);
}

// Where the extension of a name begins ("report.pdf" -> ".pdf", with the
// archive forms "x.tar.gz" kept whole), or npos. A leading dot names a
// hidden file, not an extension.
std::size_t extension_start(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kArchives = {".tar.gz", ".tar.bz2", ".tar.xz",
                                                                ".tar.zst", ".tar.lz", ".tar.Z"};
  for (auto archive : kArchives)
    if (name.size() > archive.size() && name.ends_with(archive)) return name.size() - archive.size();
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::string_view::npos;
  // Something that long after a dot is part of the name, not a type.
  if (name.size() - dot > 16) return std::string_view::npos;
  return dot;
}

// A name as its stem and its extension (empty when it has none).
struct NameParts {
  std::string_view stem, extension;
};

NameParts split_name(std::string_view name) {
  auto ext_at = extension_start(name);
  if (ext_at == std::string_view::npos) return {name, {}};
  return {name.substr(0, ext_at), name.substr(ext_at)};
}

// The room a stem has beside `middle` and the extension. The extension is at
// most 16 bytes and `middle` a short number, so the stem always keeps most
// of a name's length.
std::size_t stem_room(std::string_view middle, std::string_view extension) {
  return kMaxNameBytes - std::min(kMaxNameBytes, middle.size() + extension.size());
}

std::string joined(std::string_view stem, std::string_view middle, std::string_view extension) {
  std::string result(stem);
  result += middle;
  result += extension;
  return result;
}

bool is_usable_name(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

bool is_plain_component(const std::filesystem::path& name) {
  return !name.empty() && name != "." && name != "..";
}

// Paths are bytes here and UTF-16 on Windows; names are worked on as UTF-8,
// with what is not Unicode (an unpaired surrogate) replaced by U+FFFD.
[[maybe_unused]] std::string utf8_of(const std::string& native) { return native; }
[[maybe_unused]] std::string utf8_of(const std::wstring& native) {
  return *utf8_from_utf16_units(native, false);
}

[[maybe_unused]] std::filesystem::path path_of(std::string_view utf8, char) { return std::string(utf8); }
[[maybe_unused]] std::filesystem::path path_of(std::string_view utf8, wchar_t) {
  return std::u8string(utf8.begin(), utf8.end());
}
std::filesystem::path path_of(std::string_view utf8) {
  return path_of(utf8, std::filesystem::path::value_type{});
}

}  // namespace

std::string plain_file_name(std::string_view text) {
  std::string name;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    name += (c == '/' || byte < 0x20 || byte == 0x7F) ? '_' : c;
  }
  if (name.size() > kMaxNameBytes) {
    auto [stem, extension] = split_name(name);
    name = joined(utf8_prefix(stem, stem_room({}, extension)), {}, extension);
  }
  // Checked after the cut, so that no cut can leave a name the folder
  // refuses.
  if (!is_usable_name(name)) return std::string(kFallbackFileName);
  return name;
}

std::string download_file_name(const std::filesystem::path& proposed, const url::Url& url) {
  if (auto name = proposed.filename(); is_plain_component(name))
    return plain_file_name(utf8_of(name.native()));
  std::string_view path = url.pathname();
  if (!url.has_opaque_path() && path.starts_with('/')) {
    // A path that ends in "/" names no file; it gets the fallback name too.
    std::string_view segment = path.substr(path.rfind('/') + 1);
    if (!segment.empty()) return plain_file_name(segment);
  }
  return std::string(kFallbackFileName);
}

std::string numbered_file_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  std::string middle = " (";
  middle += std::to_string(n);
  middle += ')';
  auto [stem, extension] = split_name(name);
  std::string_view kept = utf8_prefix(stem, stem_room(middle, extension));
  std::string numbered = joined(kept, middle, extension);
  // A name at the length limit that already ends in this number comes back
  // as itself once its stem is cut; one character less of the stem makes
  // it another name. (It was cut, so plenty of stem is left.)
  if (numbered == name) numbered = joined(utf8_prefix(kept, kept.size() - 1), middle, extension);
  return numbered;
}

std::filesystem::path download_destination(const std::filesystem::path& proposed,
                                           const url::Url& url, const DownloadFolders& folders) {
  std::string name = download_file_name(proposed, url);
  for (const auto* folder : {&folders.downloads, &folders.profile, &folders.temp})
    if (*folder) return **folder / path_of(name);
  // No folder at all: a bare name, which the shell cannot save anywhere.
  return path_of(name);
}

DownloadFolders current_download_folders() {
  DownloadFolders folders{platform::downloads_folder(), platform::profile_folder(),
                          platform::temp_folder()};
  if (folders.downloads) {
    std::error_code error;
    // Only the folder itself is made: when its parent is missing too (a
    // drive that is not mounted), making the whole chain would hide the
    // files once the drive comes back.
    if (!std::filesystem::is_directory(*folders.downloads, error) &&
        (!std::filesystem::create_directory(*folders.downloads, error) || error))
      folders.downloads.reset();
  }
  return folders;
}

std::filesystem::path download_destination(const std::filesystem::path& proposed,
                                           const url::Url& url) {
  return download_destination(proposed, url, current_download_folders());
}

void show_notification(const shell::AppHandle& app, std::string title, std::string body) {
  auto& service = app.state<shell::NotificationService>();
  (void)service.builder().title(std::move(title)).body(std::move(body)).show();
}

shell::DownloadHook download_hook() {
  return [](shell::Window& window,
            std::variant<shell::DownloadRequested*, const shell::DownloadFinished*> event) {
    if (auto* requested = std::get_if<shell::DownloadRequested*>(&event)) {
      auto& request = **requested;
      request.destination = download_destination(request.destination, request.url);
      request.alternative = [name = utf8_of(request.destination.filename().native())](unsigned n) {
        return path_of(numbered_file_name(name, n));
      };
      return true;
    }
    const auto& finished = *std::get<const shell::DownloadFinished*>(event);
    if (!finished.success) return true;
    show_notification(window.app(), std::string(kDownloadSavedTitle),
                      finished.path ? utf8_replace_invalid(utf8_of(finished.path->native())) : std::string());
    return true;
  };
}

}  // namespace korrid::app
