// Fuzzes the server address: the settings file's bytes and the environment
// variable's value.
//
// The input is both the file's bytes and (when it is UTF-8, as the
// environment reader gives it) the variable's value. For every input:
//  - settings_file_value gives none exactly for an empty or non-UTF-8 file,
//    else the first line less its line break, with only white space cut
//    from either end;
//  - accept_server_candidate takes an address exactly when it is http or
//    https whose host is localhost or 127.0.0.1, or https with any host,
//    and then gives the parser's URL for it;
//  - resolve_server gives the accepted address from the variable, else from
//    the file (in a real config folder), else the built-in server; it says
//    why exactly when a configured value was refused, in one line that
//    names the value (a plain one as it is, a URL as the parser writes it)
//    and never shows a URL's password.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "app/product.h"
#include "app/server_url.h"
#include "app/text.h"
#include "base/utf8.h"
#include "promise.h"
#include "url/url.h"

namespace {

using korrid::fuzz::promise;
namespace app = korrid::app;

const std::filesystem::path& config_folder() {
  static const std::filesystem::path folder = [] {
    char made[] = "/tmp/korrid-server-fuzz-XXXXXX";
    if (!mkdtemp(made)) korrid::fuzz::broken("cannot make a config folder");
    static std::filesystem::path cleanup = made;
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(cleanup, error);
    });
    std::filesystem::create_directories(cleanup / std::string(app::kSettingsFolder));
    return cleanup;
  }();
  return folder;
}

bool is_local_host(const url::Url& u) {
  return u.has_host() && (u.host() == "localhost" || u.host() == "127.0.0.1");
}

std::optional<std::string> accepted_href(std::string_view candidate) {
  auto parsed = url::parse(candidate);
  if (!parsed) return std::nullopt;
  if (parsed->scheme() == "https" || (parsed->scheme() == "http" && is_local_host(*parsed)))
    return parsed->href();
  return std::nullopt;
}

void check_settings_value(std::string_view bytes, const std::optional<std::string>& value) {
  promise(value.has_value() == (!bytes.empty() && korrid::is_valid_utf8(bytes)),
          "a settings file has a value exactly when it is non-empty UTF-8", {bytes});
  if (!value) return;
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  if (line.size() < bytes.size() && line.ends_with('\r')) line.remove_suffix(1);
  auto at = value->empty() ? line.size() : line.find(*value);
  promise(at != std::string_view::npos, "the value comes from the first line", {bytes, *value});
  // What was cut off either end is white space alone.
  promise(app::trim_white_space(line.substr(0, at)).empty() &&
              app::trim_white_space(line.substr(std::min(line.size(), at + value->size()))).empty(),
          "only white space is cut from the first line", {bytes, *value});
  promise(app::trim_white_space(*value) == *value, "the value has no white space at its ends", {*value});
}

void check_candidate(std::string_view candidate) {
  auto accepted = app::accept_server_candidate(candidate);
  auto expected = accepted_href(candidate);
  promise(accepted.has_value() == expected.has_value(),
          accepted ? "an address outside http(s) on localhost and https is accepted"
                   : "an https address, or http(s) on localhost, is refused",
          {candidate, accepted ? accepted->href() : ""});
  if (accepted) promise(accepted->href() == *expected, "the accepted address is the parsed one", {candidate});
}

bool has_control(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

void check_refusal(std::string_view candidate, const std::optional<std::string>& refusal) {
  promise(refusal.has_value(), "a refused value is said", {candidate});
  promise(refusal->ends_with('\n') && !has_control(std::string_view(*refusal).substr(0, refusal->size() - 1)) &&
              korrid::is_valid_utf8(*refusal),
          "a refusal is one line of text", {candidate, *refusal});
  auto parsed = url::parse(candidate);
  if (parsed && parsed->has_host()) {
    // The line names the URL as the parser writes it, a password as "***";
    // quotes and backslashes come escaped.
    url::Url hidden = *parsed;
    if (!hidden.password().empty()) hidden.set_password("***");
    if (hidden.href().find_first_of("\"\\") == std::string::npos)
      promise(refusal->find(hidden.href()) != std::string::npos, "a refusal names the URL, its password hidden",
              {candidate, *refusal});
    if (parsed->href() != hidden.href())
      promise(refusal->find(parsed->href()) == std::string::npos, "a refusal never shows a password",
              {candidate, *refusal});
  } else if (!has_control(candidate) && candidate.find_first_of("\"\\@") == std::string_view::npos) {
    promise(refusal->find(candidate) != std::string::npos, "a refusal names the value", {candidate, *refusal});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto value = app::settings_file_value(bytes);
  check_settings_value(bytes, value);
  check_candidate(bytes);
  if (value) check_candidate(*value);

  const std::string fallback = url::parse(app::kDefaultServer)->href();
  if (korrid::is_valid_utf8(bytes)) {
    auto from_environment = app::resolve_server({std::string(bytes), config_folder()});
    auto expected = accepted_href(bytes);
    promise(from_environment.server.href() == expected.value_or(fallback),
            "the variable's address is used when accepted, else the built-in server", {bytes});
    if (expected)
      promise(!from_environment.refusal, "an accepted value is not refused", {bytes});
    else
      check_refusal(bytes, from_environment.refusal);
  }
  {
    std::ofstream file(config_folder() / std::string(app::kSettingsFolder) / std::string(app::kSettingsFile),
                       std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto from_file = app::resolve_server({std::nullopt, config_folder()});
  auto expected = value ? accepted_href(*value) : std::nullopt;
  promise(from_file.server.href() == expected.value_or(fallback),
          "the file's address is used when accepted, else the built-in server", {bytes});
  if (value && !expected)
    check_refusal(*value, from_file.refusal);
  else
    promise(!from_file.refusal, "nothing is said of a file with no value or an accepted one", {bytes});
  return 0;
}
