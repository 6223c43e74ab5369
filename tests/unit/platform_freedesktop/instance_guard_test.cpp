// The single-instance guard between real processes (guard_probe), each on a
// runtime folder of the test's own. No probe gets a session bus: the guard
// must not need one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "hand_over_message.h"

namespace korrid {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each test gets its own temporary root with a 0700 runtime folder and a fresh application id, so
// probes from different tests, rounds or cases never meet one another's lock, socket or fallback
// folder.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korrid-guard-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    runtime_ = root_ / "runtime";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    static std::atomic<int> counter{0};
    // The pid keeps test binaries that run at once apart, and the counter keeps tests within one
    // binary apart; this matters most for the /tmp fallback folder, which every process of the
    // same user shares.
    app_id_ = "org.korrid.GuardTest" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    // The fallback folder lies outside root_, so removing root_ does not remove it; it is only
    // created when a probe found no usable XDG_RUNTIME_DIR.
    fs::remove_all(fallback_folder(), ignored);
  }

  fs::path folder() const { return runtime_ / app_id_; }
  // The expected folder is /tmp/<id>-<euid>; for example, id "org.korrid.GuardTest42x0" run by
  // euid 1000 gives "/tmp/org.korrid.GuardTest42x0-1000".
  fs::path fallback_folder() const { return fs::path("/tmp") / (app_id_ + "-" + std::to_string(::geteuid())); }

  // Every probe's runtime folder is the test's private one, and the two empty entries keep the
  // probe from getting the test runner's session bus address or a token.
  std::map<std::string, std::optional<std::string>> environment() const {
    return {{"XDG_RUNTIME_DIR", runtime_.string()},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
            {"GUARD_PROBE_TOKEN", std::nullopt}};
  }

  std::unique_ptr<ChildProcess> launch(std::vector<std::string> arguments = {},
                                       std::map<std::string, std::optional<std::string>> changes = {},
                                       const std::string& directory = {}, std::string id = {}) {
    auto env = environment();
    // Changes replace the defaults key by key, so a test can set a token or a different, or
    // absent, XDG_RUNTIME_DIR without restating the rest.
    for (auto& [key, value] : changes) env[key] = value;
    // The probe's first argument is the application id, and the rest become the hand-over's
    // arguments.
    std::vector<std::string> argv = {KORRID_GUARD_PROBE, id.empty() ? app_id_ : id};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(argv, env, directory);
  }

  std::unique_ptr<ChildProcess> launch_primary() {
    auto primary = launch();
    // A loaded machine can take long to start a process; the tests that
    // follow stop or kill it, which only means something once it holds the
    // guard.
    EXPECT_EQ(primary->next_line(30s), "primary");
    return primary;
  }

  // The probe exits 0 for both "handed-over" and "not-taken", so only the printed line tells an
  // acknowledged hand-over from a refused one.
  static void expect_handed_over(ChildProcess& second) {
    EXPECT_EQ(second.next_line(), "handed-over");
    EXPECT_EQ(second.wait(), 0);
  }

  // A raw connection to the running instance's socket, as any process of
  // the user could make one.
  int connect_raw() const {
    // Returns -1 when nothing listens at the socket path, and callers assert on that; the fd is
    // blocking, so reads without a timeout could wait forever.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (folder() / "instance.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  fs::path root_, runtime_;
  std::string app_id_;
};

// The arguments include a space, non-ASCII text and an empty string; the empty last argument shows
// up as a trailing tab in the expected line.
TEST_F(SingleInstanceTest, SecondLaunchHandsOverItsArgumentsDirectoryAndToken) {
  auto primary = launch_primary();
  auto elsewhere = root_ / "some where";
  fs::create_directory(elsewhere);

  auto second = launch({"--hidden", "two words", "ünïcode", ""},
                       {{"GUARD_PROBE_TOKEN", "launcher_TIME1234"}}, elsewhere.string());
  expect_handed_over(*second);
  EXPECT_EQ(primary->next_line(),
            "hand-over\t" + elsewhere.string() + "\tlauncher_TIME1234\t--hidden\ttwo words\tünïcode\t");

  // Every later launch is folded in the same way.
  auto third = launch();
  expect_handed_over(*third);
  // The third launch sets neither arguments nor token, so only the line's prefix is checked.
  auto line = primary->next_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("hand-over\t", 0), 0u) << *line;
}

// Six probes sleep until the same monotonic instant and then race for the guard; exactly one may
// print "primary", and it must receive all five other launches as hand-overs.
TEST_F(SingleInstanceTest, LaunchesAtTheSameInstantLeaveExactlyOneInstance) {
  constexpr int kLaunches = 6;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A new id each round means every round races on a fresh folder, not on the previous round's
    // instance or leftovers.
    app_id_ += "r";
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The start is 300 ms ahead, which leaves time to spawn all six; for example, now = 5.2 s
    // gives at = 5 500 000 000 ns.
    long long at = (now.tv_sec * 1000000000LL + now.tv_nsec) + 300'000'000LL;
    std::vector<std::unique_ptr<ChildProcess>> probes;
    for (int i = 0; i < kLaunches; ++i) {
      auto env = environment();
      probes.push_back(std::make_unique<ChildProcess>(
          std::vector<std::string>{KORRID_GUARD_PROBE, "--at", std::to_string(at), app_id_}, env));
    }
    ChildProcess* primary = nullptr;
    // Reading the probes in launch order is enough, because next_line waits for whichever answer
    // is still to come.
    for (auto& probe : probes) {
      auto line = probe->next_line();
      ASSERT_TRUE(line);
      if (*line == "primary") {
        EXPECT_EQ(primary, nullptr) << "a second instance runs";
        primary = probe.get();
      } else {
        EXPECT_EQ(*line, "handed-over");
        EXPECT_EQ(probe->wait(), 0);
      }
    }
    ASSERT_NE(primary, nullptr);
    // kLaunches - 1 hand-overs are expected, one from each probe that did not become primary.
    for (int i = 1; i < kLaunches; ++i) {
      auto line = primary->next_line(5s);
      ASSERT_TRUE(line) << "hand-over " << i << " never arrived";
      EXPECT_EQ(line->rfind("hand-over\t", 0), 0u) << *line;
    }
  }
}

TEST_F(SingleInstanceTest, KilledInstanceDoesNotBlockTheNextLaunch) {
  auto primary = launch_primary();
  // A process killed by a signal is expected to report 128 + the signal number, that is 137 for
  // SIGKILL.
  primary->send(SIGKILL);
  EXPECT_EQ(primary->wait(), 128 + SIGKILL);

  // Its lock went with it; its socket file stays behind and is replaced.
  auto next = launch();
  // The 2 s bound shows that the leftover socket file does not make the launch wait for an answer.
  EXPECT_EQ(next->next_line(2s), "primary");
  auto second = launch({"again"});
  expect_handed_over(*second);
  auto line = next->next_line();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->ends_with("\tagain")) << *line;
}

// A stopped process still has its listening socket, so the kernel accepts the connection but
// nothing ever answers; the launch must give up after about ten seconds, checked here as between
// 9.5 and 12 s.
TEST_F(SingleInstanceTest, InstanceThatDoesNotAnswerReleasesTheLaunchAfterTenSeconds) {
  auto primary = launch_primary();
  primary->send(SIGSTOP);
  auto started = Clock::now();
  auto second = launch({"late"});
  EXPECT_EQ(second->next_line(15s), "not-taken");
  EXPECT_EQ(second->wait(), 0);
  auto waited = Clock::now() - started;
  EXPECT_GE(waited, 9500ms);
  EXPECT_LE(waited, 12s);

  // Woken up, the instance finds the hand-over abandoned and ignores it,
  // and the next launch is taken as usual.
  primary->send(SIGCONT);
  // After SIGCONT, the instance is expected to answer new launches at once, although an abandoned
  // connection is still pending before them.
  auto third = launch({"prompt"});
  expect_handed_over(*third);
  auto line = primary->next_line();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->ends_with("\tprompt")) << *line;
}

TEST_F(SingleInstanceTest, BadOrSilentPeersAreCutOffWithoutHoldingUpLaunches) {
  auto primary = launch_primary();
  namespace message = platform::hand_over_message;
  // A correctly framed message, from which the malformed cases below are cut.
  auto valid = *message::encode({.arguments = {"x"}, .working_directory = "/", .activation_token = ""});
  struct Case {
    const char* name;
    std::string bytes;
    bool refused;  // the instance answers with a refusal and closes at once
  };
  // Keeps valid's first four bytes and follows them with a length field large enough that the
  // instance must reject it.
  std::string huge = valid.substr(0, 4);
  huge.append("\xff\xff\xff\x7f", 4);
  // The first three cases are incomplete, so the instance cannot judge them and they stay
  // connected; the last three are judged malformed and must be refused at once.
  const Case cases[] = {
      {"silent", "", false},
      {"header cut short", valid.substr(0, 5), false},
      {"payload cut short", valid.substr(0, valid.size() - 1), false},
      {"not our magic", "XXXX" + valid.substr(4), true},
      {"length over the limit", huge, true},
      {"payload that does not parse", valid.substr(0, 4) + std::string("\x03\0\0\0abc", 7), true},
  };
  // Every fd stays open until the end, so the real launch below has to get through while all of
  // these peers are still connected.
  std::vector<int> open;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connect_raw();
    ASSERT_GE(fd, 0);
    open.push_back(fd);
    // MSG_NOSIGNAL turns a write to a closed peer into an error, where it would otherwise send
    // SIGPIPE and kill the test.
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    if (c.refused) {
      // With a 2 s receive timeout, a missing refusal fails the test and does not hang it.
      timeval tv{2, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char answer = 0;
      EXPECT_EQ(::recv(fd, &answer, 1, 0), 1) << "no answer";
      EXPECT_EQ(answer, message::kRefusal);
      auto got = ::recv(fd, &answer, 1, 0);
      // Closed with our bytes unread, the connection reads as reset.
      EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "the connection stays open";
    }
  }
  // With all of them still connected, a real launch goes through at once.
  auto started = Clock::now();
  auto second = launch({"real"});
  expect_handed_over(*second);
  // The bound shows that the instance does not deal with peers one at a time, waiting for each
  // open connection to time out.
  EXPECT_LT(Clock::now() - started, 3s);
  auto line = primary->next_line();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->ends_with("\treal")) << *line;
  for (int fd : open) ::close(fd);
}

// The probe must be served at once even when 201 older connections are still unfinished.
TEST_F(SingleInstanceTest, SilentAndSlowNeighboursDoNotKeepALaunchOut) {
  auto primary = launch_primary();
  namespace message = platform::hand_over_message;
  auto valid = *message::encode({.arguments = {"x"}, .working_directory = "/", .activation_token = ""});
  // 200 connections that send nothing, and one that sends its message a
  // byte at a time, each older than the launch.
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    int fd = connect_raw();
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
  }
  int slow = connect_raw();
  ASSERT_GE(slow, 0);
  // Only the first three bytes go out, so the header stays incomplete until the sleep below.
  ASSERT_EQ(::send(slow, valid.data(), 3, MSG_NOSIGNAL), 3);

  auto started = Clock::now();
  auto second = launch({"real"});
  expect_handed_over(*second);
  EXPECT_LT(Clock::now() - started, 3s);
  auto line = primary->next_line();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->ends_with("\treal")) << *line;

  // The slow one is cut off at its deadline, unanswered and not acted on.
  std::this_thread::sleep_for(2500ms);
  char answer = 0;
  ::send(slow, valid.data() + 3, valid.size() - 3, MSG_NOSIGNAL);
  auto got = ::recv(slow, &answer, 1, MSG_DONTWAIT);
  EXPECT_TRUE(got == 0 || (got < 0 && (errno == ECONNRESET || errno == EPIPE))) << got;
  EXPECT_EQ(primary->next_line(500ms), std::nullopt);
  for (int fd : idle) ::close(fd);
  ::close(slow);
}

// A stand-in for the running instance: holds the lock, listens at the
// socket and answers each connection as `answer` says.
class FakeInstance {
 public:
  // Takes the lock before it listens, as the guard expects of a running instance; connection n,
  // counted from zero, is read once, counted, answered with answer_(n) if that returns a byte, and
  // closed.
  FakeInstance(const fs::path& folder, std::function<std::optional<char>(int)> answer)
      : answer_(std::move(answer)) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    lock_ = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ::flock(lock_, LOCK_EX);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (folder / "instance.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    thread_ = std::thread([this] {
      for (int n = 0;; ++n) {
        int peer = ::accept(listener_, nullptr, nullptr);
        if (peer < 0) return;
        char buffer[4096];
        ::recv(peer, buffer, sizeof buffer, 0);
        // The count is taken before the answer, so connections closed without an answer are
        // counted too.
        connections_ = n + 1;
        if (auto reply = answer_(n)) ::send(peer, &*reply, 1, MSG_NOSIGNAL);
        ::close(peer);
      }
    });
  }
  // shutdown makes the blocked accept fail so that the thread returns; the join has to come before
  // the listener is closed.
  ~FakeInstance() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    ::close(lock_);
  }
  int connections() const { return connections_; }

 private:
  std::function<std::optional<char>(int)> answer_;
  int lock_ = -1, listener_ = -1;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST_F(SingleInstanceTest, LaunchCountsOnlyAnAcknowledgedHandOver) {
  namespace message = platform::hand_over_message;
  struct Case {
    const char* name;
    std::function<std::optional<char>(int)> answer;
    const char* outcome;
    int connections;
  };
  // "closed unanswered three times" expects four connections: three closed without a reply, then a
  // fourth that is acknowledged; a foreign byte counts as not taken and is not retried.
  const Case cases[] = {
      {"acknowledged at once", [](int) { return message::kAcknowledgement; }, "handed-over", 1},
      // Closed unread, as an instance busy with other peers does: tried again.
      {"closed unanswered three times, then acknowledged",
       [](int n) { return n < 3 ? std::nullopt : std::optional(message::kAcknowledgement); },
       "handed-over", 4},
      {"refused", [](int) { return message::kRefusal; }, "not-taken", 1},
      {"an answer that is not ours", [](int) { return 'x'; }, "not-taken", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_id_ += "c";
    // A fresh id per case gives each FakeInstance its own folder, lock and socket.
    FakeInstance instance(folder(), c.answer);
    auto started = Clock::now();
    auto second = launch();
    EXPECT_EQ(second->next_line(), c.outcome);
    EXPECT_EQ(second->wait(), 0);
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_EQ(instance.connections(), c.connections);
  }
}

// With the lock held and no socket, the launch must neither become primary nor give up: it stays
// silent for 500 ms and then takes the guard within 3 s of the lock's release.
TEST_F(SingleInstanceTest, LaunchTakesOverWhenTheLockHolderStopsListening) {
  // Like an instance on its way out: the lock is still held, the socket is gone.
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
  int lock = ::open((folder() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  auto next = launch();
  EXPECT_EQ(next->next_line(500ms), std::nullopt) << "took the guard while it was held";
  ::close(lock);
  EXPECT_EQ(next->next_line(3s), "primary");
  auto second = launch();
  expect_handed_over(*second);
}

TEST_F(SingleInstanceTest, OtherIdentifiersDoNotMeet) {
  auto primary = launch_primary();
  // An id that only adds a suffix must still get a guard of its own.
  auto other = launch({}, {}, {}, app_id_ + ".Other");
  EXPECT_EQ(other->next_line(), "primary");
}

// An XDG_RUNTIME_DIR that is unset, relative or open to others is not used; both launches must
// meet in /tmp/<id>-<euid>, which must be a real 0700 folder, and nothing may appear in the open
// folder.
TEST_F(SingleInstanceTest, WithoutAPrivateRuntimeFolderLaunchesMeetInTmp) {
  struct Case {
    const char* name;
    std::optional<std::string> runtime_dir;
  };
  auto open_runtime = root_ / "open";
  fs::create_directory(open_runtime);
  fs::permissions(open_runtime, fs::perms(0755), fs::perm_options::replace);
  const Case cases[] = {
      {"unset", std::nullopt},
      {"relative", std::string("runtime")},
      {"open to others", open_runtime.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto primary = launch({}, {{"XDG_RUNTIME_DIR", c.runtime_dir}});
    EXPECT_EQ(primary->next_line(), "primary");
    auto second = launch({}, {{"XDG_RUNTIME_DIR", c.runtime_dir}});
    expect_handed_over(*second);
    struct stat st {};
    ASSERT_EQ(::lstat(fallback_folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(open_runtime / app_id_));
    // The primary is dropped before the next case, which is again expected to become primary in
    // the same fallback folder.
    primary.reset();
  }
}

// A symbolic link, a folder open to the group, or a regular file at the guard folder's path must
// each end the probe with status 101 and an error that names the path, without anything being
// created through the link.
TEST_F(SingleInstanceTest, FolderThatIsNotPrivateIsRefused) {
  auto elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"symbolic link to a private folder", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); }},
      {"folder open to the group", [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms(0750), fs::perm_options::replace);
       }},
      {"regular file", [](const fs::path& p) { std::fclose(std::fopen(p.c_str(), "w")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant(folder());
    auto probe = launch();
    auto line = probe->next_line();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("error: ", 0), 0u) << *line;
    EXPECT_NE(line->find(folder().string()), std::string::npos) << *line;
    EXPECT_EQ(probe->wait(), 101);
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "something was created through the link";
    // The planted path is removed so the next case can plant its own at the same place.
    fs::remove_all(folder());
  }
}

// Runs `body` in a child process under another uid; its exit status is
// returned. Only root can do this.
int as_other_user(const std::function<int()>& body) {
  // The child sets its gid before its uid, because once it has given up root it can no longer
  // change its gid; it exits 99 if either switch fails, and 98 is returned for a child that did
  // not exit normally.
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST_F(SingleInstanceTest, PeerOfAnotherUserIsNeverTakenForALaunch) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto primary = launch_primary();
  // Open the way on purpose, so that only the peer check stands between.
  fs::permissions(root_, fs::perms(0711), fs::perm_options::replace);
  fs::permissions(runtime_, fs::perms(0711), fs::perm_options::replace);
  fs::permissions(folder(), fs::perms(0711), fs::perm_options::replace);
  fs::permissions(folder() / "instance.sock", fs::perms(0777), fs::perm_options::replace);
  auto bytes = *platform::hand_over_message::encode({.arguments = {"intruder"}, .working_directory = "/", .activation_token = ""});

  int result = as_other_user([&] {
    int fd = connect_raw();
    if (fd < 0) return 10;  // could not even connect: the test proves nothing
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char answer;
    auto got = ::recv(fd, &answer, 1, 0);
    // Returns 0 only if the instance closed or reset the connection without answering; a received
    // byte, or the 3 s timeout running out, returns 1.
    return got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 1;
  });
  EXPECT_EQ(result, 0) << "10: no connection; 1: the instance answered or kept the connection";
  EXPECT_EQ(primary->next_line(1s), std::nullopt) << "the instance acted on a foreign hand-over";
}

TEST_F(SingleInstanceTest, LaunchNeverHandsOverToAnotherUsersInstance) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Another user's process holds the lock and listens at the socket's place.
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
  int lock = ::open((folder() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  // Root binds the socket in the guard's folder, but the forked child calls listen only after
  // switching to uid 65534, so the launch meets a listener of another user.
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (folder() / "instance.sock").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The pipe makes the launch wait until the child is listening.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);

  pid_t server = ::fork();
  if (server == 0) {
    // The listener's credentials are taken when it starts listening.
    if (::setresuid(65534, 65534, 65534) != 0 || ::listen(listener, 4) != 0) ::_exit(99);
    ::write(ready[1], "r", 1);
    int peer = ::accept(listener, nullptr, nullptr);
    char buffer[256];
    ::_exit(::recv(peer, buffer, sizeof buffer, 0) == 0 ? 0 : 1);
  }
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  auto started = Clock::now();
  auto second = launch({"secret"});
  EXPECT_EQ(second->next_line(), "not-taken");
  EXPECT_EQ(second->wait(), 0);
  EXPECT_LT(Clock::now() - started, 3s);
  int status = 0;
  ::waitpid(server, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the launch sent its hand-over";
  ::close(listener);
  ::close(lock);
}

}  // namespace
}  // namespace korrid
