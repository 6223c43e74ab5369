// The part of PendingFile that is the same on every platform: the list of
// this process's pending files, which discard_all ends at the clean end.
#include <mutex>
#include <set>

#include "pending_file_state.h"

namespace korrid::platform {

namespace {

// PendingFile asks for no particular thread, and the clean end runs on the
// UI thread while files may be made or dropped on another.
std::mutex live_mutex;
std::set<PendingFile::State*>& live_files() {
  static std::set<PendingFile::State*> files;
  return files;
}

// With live_mutex held.
void end(PendingFile::State& state) {
  if (state.done) return;
  state.done = true;
  state.remove_private();
}

}  // namespace

PendingFile::PendingFile(std::unique_ptr<State> state) : state_(std::move(state)) {
  std::lock_guard guard(live_mutex);
  live_files().insert(state_.get());
}
PendingFile::PendingFile(PendingFile&&) noexcept = default;
PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    forget();
    state_ = std::move(other.state_);
  }
  return *this;
}
PendingFile::~PendingFile() { forget(); }

void PendingFile::forget() {
  if (!state_) return;
  std::lock_guard guard(live_mutex);
  end(*state_);
  live_files().erase(state_.get());
}

void PendingFile::discard_all() {
  std::lock_guard guard(live_mutex);
  for (State* state : live_files()) end(*state);
}

void PendingFile::discard() {
  if (!state_) return;
  std::lock_guard guard(live_mutex);
  end(*state_);
}

const std::filesystem::path& PendingFile::path() const { return state_->path; }

}  // namespace korrid::platform
