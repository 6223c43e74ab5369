// Fuzzes the running instance's side of the instance guard over its real
// socket, driven by GLib's main context as in the application.
//
// The target takes the guard once, in a runtime folder of its own, and for
// every input connects to the instance socket and sends bytes in pieces:
//
//   mode byte, piece count n (mod 8), n piece sizes, then the bytes
//
// running the main context after each piece, so that the instance reads
// them as they come. Then it either closes its sending side (a launch that
// gave up) or, in hold mode (mode 0xD1), keeps the connection open. For
// every input:
//  - the instance acknowledges exactly when the bytes begin with a
//    well-formed message, and hands exactly that hand-over to its callback,
//    once; it refuses a message that is not ours or does not decode, as soon
//    as that can be told; it closes an incomplete one unanswered when the
//    peer gave up, and keeps waiting for the rest of one still open;
//  - afterwards no descriptor and no thread is left behind.
// The 2 s deadline of a connection whose message never completes is checked
// once, at start, on a header cut short: waiting it out on every held input
// would slow the whole run to a few inputs a second, and the deadline does
// not depend on the bytes.
#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hand_over_message.h"
#include "platform/instance_guard.h"
#include "promise.h"

namespace {

using korrid::fuzz::promise;
namespace message = korrid::platform::hand_over_message;
using korrid::platform::HandOver;
using Clock = std::chrono::steady_clock;

constexpr char kApplicationId[] = "com.tarnowell.KorridCloud.Fuzz";
constexpr std::uint8_t kHoldMode = 0xD1;
// The instance's deadline for a whole message, and what we allow beyond it
// on a loaded machine before calling it missed.
constexpr auto kDeadline = std::chrono::milliseconds(2000);
constexpr auto kGrace = std::chrono::milliseconds(3000);

std::size_t count_entries(const char* folder) {
  std::size_t n = 0;
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}
// Less the listing's own descriptor.
std::size_t open_descriptors() { return count_entries("/proc/self/fd") - 1; }
std::size_t threads() { return count_entries("/proc/self/task"); }

struct Instance {
  std::filesystem::path runtime;
  std::unique_ptr<korrid::platform::InstanceGuard> guard;
  std::vector<HandOver> handed_over;
  sockaddr_un address{};
  std::size_t descriptors = 0, tasks = 0;
};

Instance& instance() {
  static Instance* running = [] {
    auto* made = new Instance;
    char folder[] = "/tmp/korrid-guard-fuzz-XXXXXX";
    if (!mkdtemp(folder)) korrid::fuzz::broken("cannot make a runtime folder");
    made->runtime = folder;
    setenv("XDG_RUNTIME_DIR", folder, 1);
    static std::filesystem::path cleanup = made->runtime;
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(cleanup, error);
    });
    auto acquired = korrid::platform::acquire_instance_guard(
        kApplicationId, korrid::platform::this_launch({}),
        [made](HandOver hand_over) { made->handed_over.push_back(std::move(hand_over)); });
    if (!acquired || !std::holds_alternative<std::unique_ptr<korrid::platform::InstanceGuard>>(*acquired))
      korrid::fuzz::broken("the target cannot take the instance guard");
    made->guard = std::move(std::get<0>(*acquired));
    std::string path = (made->runtime / kApplicationId / "instance.sock").string();
    made->address.sun_family = AF_UNIX;
    std::memcpy(made->address.sun_path, path.c_str(), path.size() + 1);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    made->descriptors = open_descriptors();
    made->tasks = threads();
    return made;
  }();
  return *running;
}

void run_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

enum class Answer { Acknowledged, Refused, OtherByte, Closed };

struct Expected {
  std::optional<Answer> answer;  // none: incomplete, closed unanswered
  std::optional<HandOver> hand_over;
};

Expected expected_for(std::string_view stream) {
  if (!message::starts_like_ours(stream.substr(0, message::kMagicSize))) return {Answer::Refused, {}};
  if (stream.size() < message::kHeaderSize) return {};
  auto length = message::payload_length(stream.substr(0, message::kHeaderSize));
  if (!length) return {Answer::Refused, {}};
  if (stream.size() < message::kHeaderSize + *length) return {};
  auto decoded = message::decode_payload(stream.substr(message::kHeaderSize, *length));
  if (!decoded) return {Answer::Refused, {}};
  return {Answer::Acknowledged, std::move(decoded)};
}

struct Wait {
  bool done = false;
};

// Runs the main context until `socket` has something to read or is closed,
// or `limit` passes. True when it did.
bool wait_readable(int socket, std::chrono::milliseconds limit) {
  Wait wait;
  guint watch = g_unix_fd_add(
      socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer data) -> gboolean {
        static_cast<Wait*>(data)->done = true;
        return G_SOURCE_REMOVE;
      },
      &wait);
  bool timed_out = false;
  guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!wait.done && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!wait.done) g_source_remove(watch);
  if (!timed_out) g_source_remove(timer);
  return wait.done;
}

}  // namespace

namespace {

int connect_to(const Instance& running) {
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  promise(client >= 0, "a socket for the launch");
  promise(::connect(client, reinterpret_cast<const sockaddr*>(&running.address), sizeof(running.address)) == 0,
          "the instance socket takes a connection");
  return client;
}

// A launch that stops after the magic is cut off at the deadline, unanswered.
bool deadline_kept(const Instance& running) {
  int client = connect_to(running);
  const auto connected = Clock::now();
  promise(::send(client, "KRH1", 4, MSG_NOSIGNAL) == 4, "the instance takes bytes");
  run_pending();
  promise(wait_readable(client, kDeadline + kGrace), "a message cut short is closed within its deadline");
  promise(Clock::now() - connected >= kDeadline - std::chrono::milliseconds(50),
          "a message cut short is given its whole deadline");
  char byte = 0;
  promise(::recv(client, &byte, 1, MSG_DONTWAIT) == 0, "a message cut short is closed unanswered");
  ::close(client);
  run_pending();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Instance& running = instance();
  [[maybe_unused]] static const bool checked = deadline_kept(running);
  korrid::fuzz::Bytes input(data, size);
  const bool hold = input.byte() == kHoldMode;
  std::vector<std::size_t> sizes(input.byte() % 8);
  for (auto& piece : sizes) piece = std::size_t{input.byte()} + 1;
  std::string_view stream = input.rest();
  Expected expected = expected_for(stream);

  int client = connect_to(running);
  std::string_view left = stream;
  for (std::size_t i = 0; i <= sizes.size(); ++i) {
    auto piece = left.substr(0, i < sizes.size() ? sizes[i] : left.size());
    left.remove_prefix(piece.size());
    // A peer that was refused finds the socket closed under it.
    if (!piece.empty() && ::send(client, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
    run_pending();
  }
  if (hold && !expected.answer) {
    pollfd p{client, POLLIN, 0};
    promise(::poll(&p, 1, 0) == 0, "an incomplete message still open is waited for", {stream});
  } else {
    if (!hold) ::shutdown(client, SHUT_WR);
    promise(wait_readable(client, kDeadline + kGrace), "the instance answers or closes within its deadline",
            {stream});
    char byte = 0;
    auto got = ::recv(client, &byte, 1, MSG_DONTWAIT);
    Answer answer = got == 1 ? (byte == message::kAcknowledgement ? Answer::Acknowledged
                                : byte == message::kRefusal       ? Answer::Refused
                                                                  : Answer::OtherByte)
                             : Answer::Closed;
    if (expected.answer) {
      promise(answer == *expected.answer, answer == Answer::Closed ? "a message that can be told is answered"
                                                                   : "the answer is the one the message earns",
              {stream, std::string(1, byte)});
    } else {
      promise(answer == Answer::Closed, "an incomplete message is closed unanswered", {stream});
    }
  }
  ::close(client);
  run_pending();

  if (expected.hand_over) {
    promise(running.handed_over.size() == 1, "an acknowledged hand-over reaches the callback once", {stream});
    const HandOver& got_over = running.handed_over.front();
    promise(got_over.arguments == expected.hand_over->arguments &&
                got_over.working_directory == expected.hand_over->working_directory &&
                got_over.activation_token == expected.hand_over->activation_token,
            "the callback gets the hand-over that was sent", {stream});
  } else {
    promise(running.handed_over.empty(), "nothing unacknowledged reaches the callback", {stream});
  }
  running.handed_over.clear();
  promise(open_descriptors() == running.descriptors, "no descriptor is left behind", {stream});
  promise(threads() == running.tasks, "no thread is left behind", {stream});
  return 0;
}
