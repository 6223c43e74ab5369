#include "app/server_url.h"

#include <cstdlib>
#include <iostream>
#include <mutex>

#include "app/product.h"
#include "app/text.h"
#include "base/file.h"
#include "base/utf8.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "shell/app.h"

namespace korrid::app {

namespace {

url::Url default_server() {
  auto parsed = url::parse(kDefaultServer);
  if (!parsed) {
    std::cerr << "default server: " << parsed.error().message << "\n";
    std::exit(shell::kStartFailureStatus);
  }
  return *parsed;
}

constexpr std::string_view kHidden = "***";

// Text as it goes into one line: quotes, backslashes and control characters
// escaped, what is not UTF-8 replaced.
std::string in_quotes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : utf8_replace_invalid(text)) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// Paths are bytes here and UTF-16 on Windows, where what is not Unicode (an
// unpaired surrogate) becomes U+FFFD.
[[maybe_unused]] std::string path_text(const std::string& native) { return native; }
[[maybe_unused]] std::string path_text(const std::wstring& native) {
  return *utf8_from_utf16_units(native, false);
}

// A value in which the parser finds no host may still hold a password: the
// part of what looks like its userinfo after its first ':' is hidden. The
// authority is taken as the URL parser would for a special scheme: after
// the scheme's ':' and any slashes, up to the next '/', '\', '?' or '#';
// its userinfo is what comes before the last '@' in it. Without slashes the
// first ':' may as well have been meant to part a user from a password
// ("ana:pw@host"), so then all of the userinfo is hidden.
std::string without_password(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::string(text);
  auto authority = text.find_first_not_of("/\\", colon + 1);
  if (authority == std::string_view::npos) return std::string(text);
  auto authority_end = text.find_first_of("/\\?#", authority);
  if (authority_end == std::string_view::npos) authority_end = text.size();
  auto at = text.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(text);
  auto hidden_from = text.substr(0, at).find(':', authority);
  if (hidden_from == std::string_view::npos) {
    if (authority != colon + 1) return std::string(text);
    hidden_from = colon;
  }
  std::string shown(text.substr(0, hidden_from + 1));
  shown += kHidden;
  shown += text.substr(at);
  return shown;
}

// The refused value as the line names it: a URL with a host as the parser
// writes it, its password hidden; anything else as it was given. A value
// such as "ana:s3cret@host" parses too, as a scheme and a path: without a
// host the parser has found no userinfo, so the text is searched for one.
std::string shown_value(std::string_view candidate) {
  if (auto parsed = url::parse(candidate); parsed && parsed->has_host()) {
    if (!parsed->password().empty()) parsed->set_password(kHidden);
    return in_quotes(parsed->href());
  }
  return in_quotes(without_password(candidate));
}

std::string refusal_line(std::string_view candidate, std::string_view source,
                         const url::Url& fallback) {
  std::string line = "korrid-cloud: server address ";
  line += shown_value(candidate);
  line += " from ";
  line += source;
  line += " refused (only https, or http on localhost or 127.0.0.1, is used); using ";
  line += fallback.href();
  line += '\n';
  return line;
}

}  // namespace

std::optional<std::string> settings_file_value(std::string_view bytes) {
  if (bytes.empty() || !is_valid_utf8(bytes)) return std::nullopt;
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  if (line.size() < bytes.size() && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(trim_white_space(line));
}

std::optional<url::Url> accept_server_candidate(std::string_view candidate) {
  auto parsed = url::parse(candidate);
  if (!parsed) return std::nullopt;
  if (parsed->scheme() == "https") return *parsed;
  if (parsed->scheme() == "http" && (parsed->host() == "localhost" || parsed->host() == "127.0.0.1"))
    return *parsed;
  return std::nullopt;
}

ServerResolution resolve_server(const ServerInputs& inputs) {
  std::optional<std::string> candidate = inputs.environment_value;
  std::string source(kServerEnvironmentVariable);
  if (!candidate && inputs.config_folder) {
    auto path = *inputs.config_folder / std::string(kSettingsFolder) / std::string(kSettingsFile);
    if (auto bytes = read_small_file(path)) {
      candidate = settings_file_value(*bytes);
      source = in_quotes(path_text(path.native()));
    }
  }
  if (!candidate) return {default_server(), std::nullopt};
  if (auto accepted = accept_server_candidate(*candidate)) return {*accepted, std::nullopt};
  auto fallback = default_server();
  return {fallback, refusal_line(*candidate, source, fallback)};
}

url::Url resolve_server_url(const ServerInputs& inputs) { return resolve_server(inputs).server; }

url::Url resolve_server_url() {
  auto resolved = resolve_server(
      {platform::environment_variable(kServerEnvironmentVariable), platform::config_folder()});
  // Windows are built on more than one thread; the line is written whole.
  static std::mutex said_lock;
  static std::optional<std::string> said;
  std::lock_guard guard(said_lock);
  if (resolved.refusal && resolved.refusal != said) std::cerr << *resolved.refusal << std::flush;
  said = resolved.refusal;
  return resolved.server;
}

}  // namespace korrid::app
