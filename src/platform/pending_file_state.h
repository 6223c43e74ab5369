// What both platforms' pending files share (file_commit.cpp): the path the
// writer is given and whether the file is still pending. Each platform's
// file adds its private place and the one step that removes it.
#pragma once

#include <filesystem>

#include "platform/file_commit.h"

namespace korrid::platform {

struct PendingFile::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  virtual ~State() = default;

  // Removes the private place and whatever the writer put in it. Called
  // once, when the file is published or discarded.
  virtual void remove_private() = 0;

  std::filesystem::path path;
  bool done = false;  // published or discarded
};

}  // namespace korrid::platform
