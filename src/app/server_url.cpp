#include "app/server_url.h"

#include <cstdlib>
#include <iostream>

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
  if (parsed->has_host() && (parsed->host() == "localhost" || parsed->host() == "127.0.0.1"))
    return *parsed;
  return std::nullopt;
}

url::Url resolve_server_url(const ServerInputs& inputs) {
  std::optional<std::string> candidate = inputs.environment_value;
  if (!candidate && inputs.config_folder) {
    auto path = *inputs.config_folder / std::string(kSettingsFolder) / std::string(kSettingsFile);
    if (auto bytes = read_small_file(path)) candidate = settings_file_value(*bytes);
  }
  if (candidate) {
    if (auto accepted = accept_server_candidate(*candidate)) return *accepted;
  }
  return default_server();
}

url::Url resolve_server_url() {
  return resolve_server_url(
      {platform::environment_variable(kServerEnvironmentVariable), platform::config_folder()});
}

}  // namespace korrid::app
