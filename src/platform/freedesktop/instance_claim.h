// What the guard's two halves share. The launch's half takes the guard or
// hands over with POSIX calls alone, so that the launcher which runs it maps
// no library beyond the C and C++ runtimes; the running instance's half
// takes hand-overs on GLib's loop (instance_guard_freedesktop.cpp).
#pragma once

#include "base/unique_fd.h"
#include "platform/instance_guard.h"

namespace korrid::platform {

struct InstanceClaim::Held {
  UniqueFd folder;  // the private runtime folder, whose owner and mode were checked
  // flock()ed for the life of the process; the kernel drops it with the
  // process, however it ends.
  UniqueFd instance_lock;
  // Bound at kSocketName and listening: launches queue in its backlog until
  // the running instance takes them.
  UniqueFd socket;
};

inline constexpr char kSocketName[] = "instance.sock";

// The peer runs as this user.
bool peer_is_us(int socket);

}  // namespace korrid::platform
