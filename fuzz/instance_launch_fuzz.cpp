// Fuzzes the launching side of the instance guard against a listener of our
// own that answers with any byte.
//
// The target holds the guard's instance lock itself and listens on the
// instance socket, so every acquire_instance_guard finds a running instance
// and hands over. The input:
//
//   k (mod 3), answer byte, then token and arguments between 0xFF bytes
//
// The listener closes the first k connections unanswered, as a busy
// instance does, and answers the next with the answer byte. For every input:
//  - the launch ends handed over, acknowledged exactly when the byte is the
//    acknowledgement, having tried again after each unanswered close;
//  - every connection carried one whole message that decodes to the launch's
//    hand-over;
//  - no descriptor and no thread is left behind.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "hand_over_message.h"
#include "platform/instance_guard.h"
#include "promise.h"

namespace {

using korrid::fuzz::promise;
namespace message = korrid::platform::hand_over_message;
using korrid::platform::HandOver;

constexpr char kApplicationId[] = "com.tarnowell.KorridCloud.FuzzLaunch";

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

struct Listener {
  int socket = -1;
  std::size_t descriptors = 0, tasks = 0;
};

Listener& listener() {
  static Listener* made = [] {
    auto* l = new Listener;
    char folder[] = "/tmp/korrid-launch-fuzz-XXXXXX";
    if (!mkdtemp(folder)) korrid::fuzz::broken("cannot make a runtime folder");
    setenv("XDG_RUNTIME_DIR", folder, 1);
    static std::filesystem::path cleanup = folder;
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(cleanup, error);
    });
    auto guard = cleanup / kApplicationId;
    if (::mkdir(guard.c_str(), 0700) != 0) korrid::fuzz::broken("cannot make the guard folder");
    // A running instance of our own: its lock taken, its socket listening.
    int lock = ::open((guard / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) korrid::fuzz::broken("cannot take the instance lock");
    l->socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (guard / "instance.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(l->socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(l->socket, 8) != 0)
      korrid::fuzz::broken("cannot listen on the instance socket");
    l->descriptors = open_descriptors();
    l->tasks = threads();
    return l;
  }();
  return *made;
}

// One connection's message, read whole (header and the payload it
// announces), or what came before the peer closed or went quiet.
std::string read_message(int peer) {
  std::string bytes;
  std::size_t wanted = message::kHeaderSize;
  while (bytes.size() < wanted) {
    pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, 12000) != 1) break;
    char buffer[65536];
    auto got = ::recv(peer, buffer, std::min(sizeof(buffer), wanted - bytes.size()), 0);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() == message::kHeaderSize) {
      auto length = message::payload_length(bytes);
      if (!length) break;
      wanted += *length;
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Listener& l = listener();
  korrid::fuzz::Bytes input(data, size);
  const int unanswered = input.byte() % 3;
  const char answer = static_cast<char>(input.byte());
  std::vector<std::string> arguments;
  std::string token(input.until('\xFF'));
  while (!input.empty()) arguments.emplace_back(input.until('\xFF'));

  // The launch's own hand-over, as it will be sent.
  HandOver self = korrid::platform::this_launch(arguments);
  self.activation_token = token;
  HandOver sent = self;
  if (!message::encode(sent)) sent.arguments.clear();

  std::vector<std::string> messages;
  std::thread instance([&] {
    for (int i = 0; i <= unanswered; ++i) {
      pollfd p{l.socket, POLLIN, 0};
      if (::poll(&p, 1, 12000) != 1) return;
      int peer = ::accept4(l.socket, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) return;
      messages.push_back(read_message(peer));
      if (i == unanswered) (void)::send(peer, &answer, 1, MSG_NOSIGNAL);
      ::close(peer);
    }
  });
  auto outcome = korrid::platform::acquire_instance_guard(kApplicationId, self, {});
  instance.join();

  promise(outcome.has_value(), "a launch beside a running instance does not fail",
          {outcome ? "" : outcome.error().text});
  auto* handed = std::get_if<korrid::platform::HandedOver>(&*outcome);
  promise(handed != nullptr, "a launch beside a running instance hands over");
  promise(handed->acknowledged == (answer == message::kAcknowledgement),
          "the launch counts as acknowledged exactly on the acknowledgement", {std::string(1, answer)});
  promise(messages.size() == static_cast<std::size_t>(unanswered) + 1,
          "an unanswered close is tried again, an answer ends the launch");
  for (const auto& bytes : messages) {
    promise(bytes.size() >= message::kHeaderSize, "every connection carries a message", {bytes});
    auto decoded = message::decode_payload(std::string_view(bytes).substr(message::kHeaderSize));
    promise(decoded && decoded->arguments == sent.arguments &&
                decoded->working_directory == sent.working_directory &&
                decoded->activation_token == sent.activation_token,
            "the message is the launch's hand-over", {bytes});
  }
  promise(open_descriptors() == l.descriptors, "no descriptor is left behind");
  promise(threads() == l.tasks, "no thread is left behind");
  return 0;
}
