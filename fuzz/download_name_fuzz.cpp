// Fuzzes the names downloads are saved under.
//
// The input is a suggested name (the engine passes on whatever the server's
// Content-Disposition or the page's download attribute said), and the last
// segment of an address. For every input:
//  - plain_file_name gives a name the folder can hold directly: not empty,
//    not "." or "..", at most 255 bytes, no '/', no control character; it
//    leaves a name that is one already as it is, and cuts valid UTF-8 only
//    between characters;
//  - numbered_file_name gives, for 1, 2, ..., names that are just as plain,
//    different from the name and from one another, with " (n)" followed by
//    an end of the name (its extension, or nothing);
//  - download_file_name gives a plain name for the suggestion as a path and
//    for the address alone.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "app/saved_downloads.h"
#include "base/utf8.h"
#include "promise.h"
#include "url/url.h"

namespace {

using korrid::fuzz::promise;
namespace app = korrid::app;

constexpr std::size_t kMaxNameBytes = 255;

bool is_plain(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes) return false;
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

void check_plain(std::string_view input, std::string_view name, std::string_view what) {
  promise(is_plain(name), what, {input, name});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string name = app::plain_file_name(text);
  check_plain(text, name, "plain_file_name gives a plain name");
  if (is_plain(text)) promise(name == text, "a plain name is left as it is", {text, name});
  if (korrid::is_valid_utf8(text))
    promise(korrid::is_valid_utf8(name), "a UTF-8 name is cut between characters", {text, name});
  promise(app::plain_file_name(name) == name, "a plain name stays itself", {text, name});

  std::set<std::string> taken{name};
  for (unsigned n = 1; n <= 3; ++n) {
    std::string numbered = app::numbered_file_name(name, n);
    check_plain(name, numbered, "a numbered name is plain");
    promise(taken.insert(numbered).second, "each number gives a name of its own", {name, numbered});
    std::string mark = " (" + std::to_string(n) + ")";
    auto at = numbered.rfind(mark);
    promise(at != std::string::npos && name.ends_with(std::string_view(numbered).substr(at + mark.size())),
            "a numbered name ends in its number and the name's extension", {name, numbered});
    if (korrid::is_valid_utf8(name))
      promise(korrid::is_valid_utf8(numbered), "a numbered UTF-8 name is cut between characters",
              {name, numbered});
  }
  promise(app::numbered_file_name(name, 0) == name, "number 0 is the name itself", {name});

  static const auto site = *url::parse("https://example.com/files/report.pdf");
  check_plain(text, app::download_file_name(std::filesystem::path(std::string(text)), site),
              "a suggested path gives a plain name");
  std::string address = "https://example.com/files/";
  address.append(text);
  if (auto u = url::parse(address))
    check_plain(address, app::download_file_name({}, *u), "an address gives a plain name");
  return 0;
}
