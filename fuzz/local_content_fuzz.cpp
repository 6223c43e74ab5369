// Fuzzes the request paths of the application's own origin (korrid://):
// the page, or anything that can load the scheme, names the path.
//
// The store holds a few files, Brotli-compressed as the build embeds them.
// For every input, as a path and as "/" + path:
//  - local_file gives a file exactly for a path that is stored, byte for
//    byte, with no normalising (no "..", "%2e" or "//" reaches another);
//  - local_response gives that file, or else "/index.html", never nothing.
#include <brotli/encode.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "local_content.h"
#include "promise.h"

namespace {

using korrid::fuzz::promise;
namespace shell = korrid::shell;

const std::map<std::string, std::string, std::less<>>& files() {
  static const std::map<std::string, std::string, std::less<>> stored = {
      {"/index.html", "<!doctype html><title>Korrid</title>"},
      {"/app.js", "console.log('korrid');"},
      {"/icons/16.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
      {"/a b%20c", "spaces and escapes"},
  };
  return stored;
}

std::string compressed(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    korrid::fuzz::broken("cannot compress the store");
  out.resize(size);
  return out;
}

const shell::LocalContent& store() {
  static const shell::LocalContent content = [] {
    shell::LocalContent made;
    for (const auto& [path, data] : files()) made.add(path, compressed(data));
    return made;
  }();
  return content;
}

void check(std::string_view path) {
  auto stored = files().find(path);
  auto file = shell::local_file(store(), path);
  if (stored == files().end()) {
    promise(!file, "only a stored path gives a file", {path});
  } else {
    promise(file == stored->second, "a stored path gives its file", {path});
  }
  auto response = shell::local_response(store(), path);
  const std::string& expected = stored == files().end() ? files().at("/index.html") : stored->second;
  promise(response == expected, "every path is answered with its file or the index", {path});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  check(path);
  check("/" + std::string(path));
  return 0;
}
