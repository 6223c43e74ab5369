// The running instance's half of the guard (the launch's half, which takes
// it, is instance_claim_freedesktop.cpp): it holds instance.lock and the
// listening socket for the life of the process and takes hand-overs.
//
// Any process of the user can connect, and a stuck or hostile one must not
// keep launches out: the instance accepts every connection, reads what has
// arrived at once (a launch sends its whole message right after connecting),
// gives each a short deadline, and when too many are open closes the oldest,
// which a real launch is not: its message was read the moment it came.
#include "freedesktop/instance_claim.h"
#include "hand_over_message.h"
#include "platform/freedesktop/launch.h"
#include "platform/instance_guard.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <optional>
#include <utility>

#include "base/trampoline.h"
#include "base/unique_fd.h"

namespace korrid::platform {

namespace {

namespace message = hand_over_message;

// Connections read at once; one more closes the oldest.
constexpr std::size_t kMaxConnections = 16;
// Connections taken per wakeup, so that a peer that reconnects as fast as
// it is cut off cannot keep the UI thread in here.
constexpr int kAcceptsPerWakeup = 64;
// The whole message must have arrived this long after the connection was
// taken; real launches need a fraction of it.
constexpr guint kConnectionDeadlineMs = 2000;

// The running instance: holds instance.lock and takes hand-overs on the
// thread that runs GLib's default main context (the UI thread), driven by
// fd sources, so an idle instance makes no wakeups.
class Primary final : public InstanceGuard {
 public:
  Primary(InstanceClaim::Held claim, OnHandOver on_hand_over)
      : folder_(std::move(claim.folder)),
        instance_lock_(std::move(claim.instance_lock)),
        socket_(std::move(claim.socket)),
        on_hand_over_(std::move(on_hand_over)) {
    listen_source_ = g_unix_fd_add(socket_.get(), G_IO_IN, &Primary::on_listen_ready, this);
  }

  Primary(const Primary&) = delete;
  Primary& operator=(const Primary&) = delete;

  ~Primary() override {
    for (auto& connection : connections_) connection.remove_sources();
    if (listen_source_) g_source_remove(listen_source_);
    // Still holding instance.lock, so the socket is ours to remove.
    if (socket_) ::unlinkat(folder_.get(), kSocketName, 0);
  }

 private:
  struct Connection {
    Primary* owner;
    UniqueFd fd;
    std::string received;
    std::optional<std::size_t> payload_size;
    guint watch = 0;
    guint timer = 0;
    std::list<Connection>::iterator self;

    void remove_sources() {
      if (watch) g_source_remove(std::exchange(watch, 0));
      if (timer) g_source_remove(std::exchange(timer, 0));
    }
  };

  static gboolean on_listen_ready(gint, GIOCondition, gpointer data) {
    // A lost hand-over is the worst a failure here costs; the socket stays.
    return trampoline("accepting launches", G_SOURCE_CONTINUE, [&] {
      static_cast<Primary*>(data)->accept_all();
      return G_SOURCE_CONTINUE;
    });
  }

  void accept_all() {
    for (int taken = 0; taken < kAcceptsPerWakeup; ++taken) {
      UniqueFd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!peer) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: drained; anything else: try again on the next wakeup
      }
      if (!peer_is_us(peer.get())) continue;
      auto& connection = connections_.emplace_back();
      connection.owner = this;
      connection.fd = std::move(peer);
      connection.self = std::prev(connections_.end());
      // A launch's message is there by now: it is taken before anything
      // else can push it out.
      if (!read_or_end(connection)) {
        connections_.erase(connection.self);
        continue;
      }
      connection.watch = g_unix_fd_add(connection.fd.get(), G_IO_IN, &Primary::on_readable, &connection);
      connection.timer = g_timeout_add(kConnectionDeadlineMs, &Primary::on_timeout, &connection);
      if (connections_.size() > kMaxConnections) drop(connections_.front());
    }
  }

  // A source that ends by returning G_SOURCE_REMOVE forgets its id first:
  // dropping the connection removes the sources still set.
  static gboolean on_timeout(gpointer data) {
    return trampoline("a launch's deadline", G_SOURCE_REMOVE, [&] {
      auto* connection = static_cast<Connection*>(data);
      connection->timer = 0;
      connection->owner->drop(*connection);
      return G_SOURCE_REMOVE;
    });
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    return trampoline("a launch's message", G_SOURCE_REMOVE, [&]() -> gboolean {
      auto* connection = static_cast<Connection*>(data);
      if (connection->owner->read_or_end(*connection)) return G_SOURCE_CONTINUE;
      connection->watch = 0;
      connection->owner->drop(*connection);
      return G_SOURCE_REMOVE;
    });
  }

  void drop(Connection& connection) {
    connection.remove_sources();
    connections_.erase(connection.self);
  }

  // A connection that fails to be read is done with, like one read whole.
  bool read_or_end(Connection& connection) noexcept {
    return trampoline("reading a launch", false, [&] { return read_some(connection); });
  }

  // False once the connection is done with, complete or not.
  bool read_some(Connection& connection) {
    for (;;) {
      std::size_t wanted = connection.payload_size
                               ? message::kHeaderSize + *connection.payload_size - connection.received.size()
                               : message::kHeaderSize - connection.received.size();
      char buffer[16384];
      auto got = ::recv(connection.fd.get(), buffer, std::min(wanted, sizeof(buffer)), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (got == 0) return false;  // the peer gave up before the end
      connection.received.append(buffer, static_cast<std::size_t>(got));
      if (!connection.payload_size) {
        if (!message::starts_like_ours(connection.received)) return refuse(connection);
        if (connection.received.size() < message::kHeaderSize) continue;
        connection.payload_size = message::payload_length(connection.received);
        if (!connection.payload_size) return refuse(connection);
      }
      if (connection.received.size() < message::kHeaderSize + *connection.payload_size) continue;
      auto hand_over = message::decode_payload(
          std::string_view(connection.received).substr(message::kHeaderSize));
      if (!hand_over) return refuse(connection);
      // Acknowledge first: the second launch may end while the callback
      // brings the window up. One byte always fits the empty send buffer;
      // it fails only when the launch gave up waiting, and then, as it was
      // told, the launch is not acted upon.
      if (::send(connection.fd.get(), &message::kAcknowledgement, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
        deliver_to_callback(std::move(*hand_over));
      return false;
    }
  }

  // Tells the peer not to try again; false, as the connection is done.
  static bool refuse(Connection& connection) {
    (void)::send(connection.fd.get(), &message::kRefusal, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    return false;
  }

  void deliver_to_callback(HandOver hand_over) {
    // Acknowledged already: what the callback meets is the application's.
    if (on_hand_over_) trampoline("a hand-over", [&] { on_hand_over_(std::move(hand_over)); });
  }

  UniqueFd folder_;
  UniqueFd instance_lock_;
  UniqueFd socket_;
  OnHandOver on_hand_over_;
  guint listen_source_ = 0;
  std::list<Connection> connections_;
};

}  // namespace

Result<std::variant<std::unique_ptr<InstanceGuard>, HandedOver>> acquire_instance_guard(
    std::string_view application_id, HandOver self, OnHandOver on_hand_over, InstanceClaim claimed) {
  if (!claimed.held) {
    auto claim = claim_instance(application_id, std::move(self));
    if (!claim) return std::unexpected(claim.error());
    if (auto* handed = std::get_if<HandedOver>(&*claim)) return *handed;
    claimed = std::get<InstanceClaim>(std::move(*claim));
  }
  return std::make_unique<Primary>(std::move(*claimed.held), std::move(on_hand_over));
}

}  // namespace korrid::platform
