// The guard is a folder private to the user under $XDG_RUNTIME_DIR, named
// after the application identifier, with three entries:
//
//   startup.lock   flock taken by every launch around its check, so that no
//                  launch ever sees a running instance that is half set up;
//   instance.lock  flock held by the running instance for its whole life;
//                  the kernel drops it with the process, however it ends;
//   instance.sock  the running instance's socket, bound and listening before
//                  it lets go of startup.lock.
//
// A launch that gets instance.lock is the running instance. One that finds
// it taken connects to the socket, sends its hand-over and waits for the
// acknowledgement; a connection closed without an answer is tried again
// until the deadline. No D-Bus is involved, so the guard works without a
// session bus, and the folder's mode and SO_PEERCRED keep other users out.
//
// This file is the launch's half, POSIX calls alone: the launcher program
// runs it before the application proper is loaded. What the running
// instance does with the connections is instance_guard_freedesktop.cpp's.
#include "freedesktop/instance_claim.h"
#include "hand_over_message.h"
#include "platform/freedesktop/launch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/trampoline.h"
#include "platform/environment.h"
#include "freedesktop/errno_text.h"
#include "freedesktop/runtime_folder.h"

namespace korrid::platform {

namespace {

namespace message = hand_over_message;
using Clock = std::chrono::steady_clock;

constexpr auto kHandOverLimit = std::chrono::seconds(10);
constexpr char kStartupLock[] = "startup.lock";
constexpr char kInstanceLock[] = "instance.lock";
// Pauses between tries of a launch whose connection was closed unanswered.
constexpr auto kFirstRetryPause = std::chrono::milliseconds(20);
constexpr auto kLongestRetryPause = std::chrono::milliseconds(250);

// The socket's address goes through the folder's descriptor: short enough
// for sun_path however deep $XDG_RUNTIME_DIR lies, and it reaches exactly
// the folder whose owner and mode were checked.
std::optional<sockaddr_un> socket_address(const PrivateFolder& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(folder.fd.get()) + "/" + kSocketName;
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

Result<UniqueFd> open_lock_file(const PrivateFolder& folder, const char* name) {
  UniqueFd fd(::openat(folder.fd.get(), name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(std::string("cannot open ") + name + ": " + errno_text(errno));
  return fd;
}

enum class Lock { Taken, TimedOut, Failed };

// flock() with an end. The holder of either lock normally lets go at once
// (startup.lock) or is about to end (instance.lock after a refused connect);
// a holder that is stopped must still not keep us past the deadline. flock()
// has no time-out, so a contended wait runs on a helper thread, which is
// left behind when the deadline passes: the caller then ends the process.
Lock lock_until(int fd, Clock::time_point deadline) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::Taken;
  if (errno != EWOULDBLOCK) return Lock::Failed;
  struct Wait {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> taken;
  };
  auto wait = std::make_shared<Wait>();
  // A duplicate shares the open file, and so the lock, with `fd`. The
  // thread's callable owns it, and closes it too when the thread cannot start.
  UniqueFd helper_fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!helper_fd) return Lock::Failed;
  try {
    std::thread([wait, helper_fd = std::move(helper_fd)]() mutable {
      // A wait that cannot tell its end runs out at the deadline.
      trampoline("waiting for a lock", [&] {
        int rc;
        do rc = ::flock(helper_fd.get(), LOCK_EX);
        while (rc != 0 && errno == EINTR);
        helper_fd.reset();
        std::lock_guard guard(wait->mutex);
        wait->taken = rc == 0;
        wait->done.notify_one();
      });
    }).detach();
  } catch (const std::system_error&) {
    return Lock::Failed;
  }
  std::unique_lock guard(wait->mutex);
  if (!wait->done.wait_until(guard, deadline, [&] { return wait->taken.has_value(); }))
    return Lock::TimedOut;
  return *wait->taken ? Lock::Taken : Lock::Failed;
}

// Socket time-outs of zero mean "never", so the remaining time is at least
// a millisecond; a deadline already passed is reported as false.
bool set_timeouts(int socket, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  left = std::max(left, std::chrono::microseconds(1000));
  timeval tv{static_cast<time_t>(left.count() / 1000000),
             static_cast<suseconds_t>(left.count() % 1000000)};
  return ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0 &&
         ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
}

enum class Delivery {
  Acknowledged,
  Refused,      // read and not taken, or not to be handed to this peer
  Unanswered,   // closed without an answer: not read, worth another try
  Unreachable,  // nobody listens
  TimedOut,
};

Delivery deliver(const PrivateFolder& folder, std::string_view bytes, Clock::time_point deadline) {
  auto address = socket_address(folder);
  if (!address) return Delivery::Refused;
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket || !set_timeouts(socket.get(), deadline)) return Delivery::TimedOut;
  // On a Unix socket a blocking connect waits, up to SO_SNDTIMEO, while
  // the running instance's backlog is full.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) return Delivery::Unreachable;
    return errno == EAGAIN || errno == EINPROGRESS ? Delivery::TimedOut : Delivery::Refused;
  }
  // The arguments and the token go to nobody but ourselves.
  if (!peer_is_us(socket.get())) return Delivery::Refused;
  auto cut_off = [](int error) {
    return error == EAGAIN || error == EWOULDBLOCK ? Delivery::TimedOut : Delivery::Unanswered;
  };
  while (!bytes.empty()) {
    if (!set_timeouts(socket.get(), deadline)) return Delivery::TimedOut;
    auto sent = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return cut_off(errno);
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  for (;;) {
    if (!set_timeouts(socket.get(), deadline)) return Delivery::TimedOut;
    char answer = 0;
    auto got = ::recv(socket.get(), &answer, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return cut_off(errno);
    if (got == 0) return Delivery::Unanswered;
    return answer == message::kAcknowledgement ? Delivery::Acknowledged : Delivery::Refused;
  }
}

// Tries until the instance answers, nobody listens or the deadline passes.
Delivery deliver_until(const PrivateFolder& folder, std::string_view bytes, Clock::time_point deadline) {
  auto pause = kFirstRetryPause;
  for (;;) {
    Delivery delivery = deliver(folder, bytes, deadline);
    if (delivery != Delivery::Unanswered) return delivery;
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Delivery::TimedOut;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
    pause = std::min(pause * 2, kLongestRetryPause);
  }
}

// Bound and listening before startup.lock is let go, so that a launch which
// finds instance.lock taken always finds someone to queue at.
Result<UniqueFd> listen_at(const PrivateFolder& folder) {
  if (::unlinkat(folder.fd.get(), kSocketName, 0) != 0 && errno != ENOENT)
    return fail("cannot remove the old instance socket: " + errno_text(errno));
  auto address = socket_address(folder);
  if (!address) return fail("the instance socket's address is too long");
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return fail("cannot create the instance socket: " + errno_text(errno));
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
    return fail("cannot bind the instance socket: " + errno_text(errno));
  // The kernel's own limit: launches wait in its queue, not at connect.
  if (::listen(socket.get(), SOMAXCONN) != 0)
    return fail("cannot listen on the instance socket: " + errno_text(errno));
  return socket;
}

}  // namespace

bool peer_is_us(int socket) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         size == sizeof(credentials) && credentials.uid == geteuid();
}

InstanceClaim::InstanceClaim() noexcept = default;
InstanceClaim::InstanceClaim(std::unique_ptr<Held> claimed) noexcept : held(std::move(claimed)) {}
InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;
InstanceClaim& InstanceClaim::operator=(InstanceClaim&&) noexcept = default;
InstanceClaim::~InstanceClaim() = default;

KorridClaimedInstance release_instance_claim(InstanceClaim claim) {
  auto& held = *claim.held;
  return {.folder = held.folder.release(),
          .instance_lock = held.instance_lock.release(),
          .socket = held.socket.release()};
}

InstanceClaim adopt_instance_claim(const KorridClaimedInstance& crossing) {
  auto held = std::make_unique<InstanceClaim::Held>();
  held->folder = UniqueFd(crossing.folder);
  held->instance_lock = UniqueFd(crossing.instance_lock);
  held->socket = UniqueFd(crossing.socket);
  return InstanceClaim(std::move(held));
}

HandOver this_launch(std::vector<std::string> arguments) {
  HandOver launch{.arguments = std::move(arguments), .working_directory = {}, .activation_token = {}};
  std::error_code error;
  if (auto folder = std::filesystem::current_path(error); !error) launch.working_directory = folder.string();
  // XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (auto token = environment_variable(name); token && !token->empty()) {
      launch.activation_token = std::move(*token);
      break;
    }
  }
  return launch;
}

Result<std::variant<InstanceClaim, HandedOver>> claim_instance(std::string_view application_id,
                                                               HandOver self) {
  using Outcome = std::variant<InstanceClaim, HandedOver>;
  const auto deadline = Clock::now() + kHandOverLimit;
  auto folder = private_runtime_folder(application_id);
  if (!folder) return std::unexpected(folder.error());
  auto startup = open_lock_file(*folder, kStartupLock);
  if (!startup) return std::unexpected(startup.error());
  auto instance = open_lock_file(*folder, kInstanceLock);
  if (!instance) return std::unexpected(instance.error());

  auto take_over = [&]() -> Result<Outcome> {
    auto socket = listen_at(*folder);
    if (!socket) return std::unexpected(socket.error());
    auto held = std::make_unique<InstanceClaim::Held>();
    held->folder = std::move(folder->fd);
    held->instance_lock = std::move(*instance);
    held->socket = std::move(*socket);
    return Outcome(InstanceClaim(std::move(held)));  // startup.lock is let go with `startup`
  };

  switch (lock_until(startup->get(), deadline)) {
    case Lock::Taken: break;
    case Lock::TimedOut: return Outcome(HandedOver{.acknowledged = false});
    case Lock::Failed: return fail("cannot lock " + std::string(kStartupLock));
  }
  if (::flock(instance->get(), LOCK_EX | LOCK_NB) == 0) return take_over();
  if (errno != EWOULDBLOCK)
    return fail("cannot lock " + std::string(kInstanceLock) + ": " + errno_text(errno));
  ::flock(startup->get(), LOCK_UN);

  // The arguments are only passed on, never acted upon; when they are too
  // big to send, the hand-over still counts.
  auto bytes = message::encode(self);
  if (!bytes) {
    self.arguments.clear();
    bytes = message::encode(self);
  }
  if (!bytes) return Outcome(HandedOver{.acknowledged = false});
  if (auto delivery = deliver_until(*folder, *bytes, deadline); delivery != Delivery::Unreachable)
    return Outcome(HandedOver{.acknowledged = delivery == Delivery::Acknowledged});

  // The lock is taken but nobody listens: its holder was killed or is
  // ending, and the kernel lets go of the lock with its last descriptor.
  // Wait for that (the other launches wait behind startup.lock) and take over.
  if (lock_until(startup->get(), deadline) != Lock::Taken) return Outcome(HandedOver{.acknowledged = false});
  if (lock_until(instance->get(), deadline) != Lock::Taken) return Outcome(HandedOver{.acknowledged = false});
  return take_over();
}

}  // namespace korrid::platform
