#include "base/file.h"

#include <fstream>
#include <ios>

namespace korrid {

std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t limit) {
  // libstdc++'s filebuf throws from a read error (EISDIR on a folder) even
  // with the stream's exception mask clear, so the read is fenced.
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data;
    char buffer[8192];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      data.append(buffer, static_cast<std::size_t>(in.gcount()));
      if (data.size() > limit) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return data;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

}  // namespace korrid
