#include "brotli.h"
#include "shell/app_manifest.h"

namespace korrid::shell {

void LocalContent::add(std::string path, std::string brotli_data) {
  files_.insert_or_assign(std::move(path), std::move(brotli_data));
}

std::optional<std::string> LocalContent::lookup(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

std::optional<std::string> LocalContent::serve(std::string_view path) const {
  if (auto file = lookup(path)) return file;
  return lookup("/index.html");
}

}  // namespace korrid::shell
