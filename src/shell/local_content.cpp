/*
 * Keeps each local file under its path as Brotli data and decompresses it on lookup. A request for
 * a path that is not stored is answered with "/index.html" instead.
 */
#include "local_content.h"

#include "access.h"
#include "brotli.h"

namespace korrid::shell {

void LocalContent::add(std::string path, std::string brotli_data) {
  // insert_or_assign means adding the same path twice keeps only the later data.
  files_.insert_or_assign(std::move(path), std::move(brotli_data));
}

std::optional<std::string> local_file(const LocalContent& content, std::string_view path) {
  const auto& files = Access::files(content);
  auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  // The stored data is decompressed again on every call, because nothing decompressed is cached
  // here.
  return brotli_decompress(it->second);
}

std::optional<std::string> local_response(const LocalContent& content, std::string_view path) {
  if (auto file = local_file(content, path)) return file;
  // When "/index.html" is missing as well, the answer is none.
  return local_file(content, "/index.html");
}

}  // namespace korrid::shell
