// Files written under a private name in their folder and moved to their
// public name only once complete, never replacing a file that is there.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.h"

namespace korrid::platform {

class PendingFile {
 public:
  // Reserves a private place inside `folder` (which must exist) for one
  // file; nothing at the public names is touched. On freedesktop systems,
  // private places that a process ending mid-download left in `folder` are
  // removed first (a lock tells them from a live one's); Windows has no such
  // sweep yet.
  static Result<PendingFile> create(const std::filesystem::path& folder);

  // Discards every pending file of this process, for its clean end (Quit,
  // the session's SIGTERM); the objects themselves stay valid.
  static void discard_all();

  PendingFile(PendingFile&&) noexcept;
  PendingFile& operator=(PendingFile&&) noexcept;
  ~PendingFile();  // discards the file unless it was published

  // Where the writer creates and writes the file. Nothing is there yet.
  const std::filesystem::path& path() const;

  // Moves the written file into the folder under the first of name(0),
  // name(1), ... that is free at that moment, atomically, so that a file
  // another program puts there meanwhile is never replaced. `name` gives
  // plain file names, none to give up. Returns the path it was given.
  Result<std::filesystem::path> publish(
      const std::function<std::optional<std::filesystem::path>(unsigned)>& name);

  // Removes whatever was written; nothing stays behind.
  void discard();

  struct State;

 private:
  explicit PendingFile(std::unique_ptr<State> state);
  void forget();
  std::unique_ptr<State> state_;
};

}  // namespace korrid::platform
