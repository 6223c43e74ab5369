#include "platform/instance_guard.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/trampoline.h"
#include "platform/win32/error_win32.h"
#include "platform/win32/handles_win32.h"
#include "platform/win32/text_win32.h"
#include "hand_over_message.h"
#include "win32/instance_guard_win32.h"

// How it works. The first launch owns a named mutex and serves a named pipe
// from listener threads: one waits for clients, always with an instance of
// the pipe ready, and each connected client is read on a thread of its own
// with a short deadline; when more clients are connected than kMaxClients,
// the oldest is cut off, so idle or slow connections (any process of the
// user can make them) cannot crowd out a real launch. A later launch finds
// the mutex owned, connects to the pipe, lets the owner come to the
// foreground, writes its hand-over (platform/hand_over_message.h, as on
// every platform) and waits for a one-byte answer: an acknowledgement, or a
// refusal of a message the instance read and will not take. A pipe closed
// without an answer (the instance cut a silent or slow client off) is tried
// again; the launch ends with status 0 whatever happens within the 10
// seconds it waits. The listener posts each received hand-over to a
// message-only window that belongs to the thread that took the guard, so
// the callback runs on that thread whenever it dispatches messages: the
// Windows window shell takes the guard on its UI thread and runs an
// ordinary GetMessageW/DispatchMessageW loop there (a window's messages,
// unlike thread messages, also survive modal loops such
// as menus and dialogs).
//
// Another user cannot take part: the pipe's only access entry and its owner
// are the current user, the name carries that user's SID, the server checks
// the client's token, the client checks the pipe's owner, and remote clients
// are refused.

namespace korrid::platform {

namespace win32 {

namespace {

namespace message = hand_over_message;

constexpr UINT kHandOverMessage = WM_APP + 0x4B;
constexpr wchar_t kWindowClass[] = L"KorridInstanceGuard";
// A client that connects but sends nothing is cut off soon: a launch
// writes its whole message at once.
constexpr DWORD kClientTimeoutMs = 2'000;
// Clients read at the same time; a newer one cuts the oldest off.
constexpr std::size_t kMaxClients = 16;

Result<std::vector<BYTE>> token_user_sid(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::unexpected(last_error("GetTokenInformation"));
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
    return std::unexpected(last_error("GetTokenInformation"));
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<BYTE> sid(GetLengthSid(user));
  if (!CopySid(static_cast<DWORD>(sid.size()), sid.data(), user))
    return std::unexpected(last_error("CopySid"));
  return sid;
}

Result<std::wstring> sid_string(std::vector<BYTE>& sid) {
  LPWSTR raw = nullptr;
  if (!ConvertSidToStringSidW(sid.data(), &raw)) return std::unexpected(last_error("ConvertSidToStringSidW"));
  LocalPtr<wchar_t> text(raw);
  return std::wstring(text.get());
}

class Deadline {
 public:
  explicit Deadline(DWORD ms) : end_(GetTickCount64() + ms) {}
  DWORD remaining() const {
    ULONGLONG now = GetTickCount64();
    return now >= end_ ? 0 : static_cast<DWORD>(end_ - now);
  }

 private:
  ULONGLONG end_;
};

// Completes one overlapped operation within the deadline, or cancels it and
// waits for the cancellation, since the OVERLAPPED and the buffer live on
// the caller's stack. `error` is what starting it answered (ERROR_SUCCESS
// when it completed at once); `stop` (may be null) ends the wait early.
bool finish_io(HANDLE file, OVERLAPPED& overlapped, DWORD error, DWORD& transferred,
               const Deadline& deadline, HANDLE stop) {
  if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING) return false;
  HANDLE events[2] = {overlapped.hEvent, stop};
  DWORD wait = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, deadline.remaining());
  if (wait == WAIT_OBJECT_0) return GetOverlappedResult(file, &overlapped, &transferred, FALSE);
  CancelIoEx(file, &overlapped);
  GetOverlappedResult(file, &overlapped, &transferred, TRUE);
  return false;
}

// All `size` bytes through the pipe, a chunk at a time, each chunk started
// by `start` (ReadFile or WriteFile, overlapped) and waited for within the
// deadline; false once a chunk fails or moves nothing.
template <class Byte, class Start>
bool transfer_all(HANDLE pipe, HANDLE event, Byte* bytes, std::size_t size,
                  const Deadline& deadline, HANDLE stop, Start start) {
  while (size > 0) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD transferred = 0;
    DWORD chunk = static_cast<DWORD>(size < 65536 ? size : 65536);
    DWORD error = start(bytes, chunk, &overlapped) ? ERROR_SUCCESS : GetLastError();
    if (!finish_io(pipe, overlapped, error, transferred, deadline, stop) || transferred == 0)
      return false;
    bytes += transferred;
    size -= transferred;
  }
  return true;
}

bool read_exact(HANDLE pipe, HANDLE event, void* data, std::size_t size, const Deadline& deadline,
                HANDLE stop) {
  return transfer_all(pipe, event, static_cast<BYTE*>(data), size, deadline, stop,
                      [pipe](BYTE* bytes, DWORD chunk, OVERLAPPED* overlapped) {
                        return ReadFile(pipe, bytes, chunk, nullptr, overlapped);
                      });
}

bool write_all(HANDLE pipe, HANDLE event, const void* data, std::size_t size,
               const Deadline& deadline, HANDLE stop) {
  return transfer_all(pipe, event, static_cast<const BYTE*>(data), size, deadline, stop,
                      [pipe](const BYTE* bytes, DWORD chunk, OVERLAPPED* overlapped) {
                        return WriteFile(pipe, bytes, chunk, nullptr, overlapped);
                      });
}

// The client must have written before the server may impersonate it.
bool client_is_user(HANDLE pipe, const std::vector<BYTE>& user) {
  if (!ImpersonateNamedPipeClient(pipe)) return false;
  HANDLE raw = nullptr;
  BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw);
  // Going on under the client's identity would be worse than stopping.
  if (!RevertToSelf()) std::abort();
  if (!opened) return false;
  UniqueHandle token(raw);
  auto client = token_user_sid(token.get());
  return client && EqualSid(client->data(), const_cast<BYTE*>(user.data()));
}

bool owner_is_user(HANDLE pipe, std::vector<BYTE>& user) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &raw) != ERROR_SUCCESS)
    return false;
  LocalPtr<void> descriptor(raw);
  return owner && EqualSid(owner, user.data());
}

void serve_client(HANDLE pipe, HANDLE event, HANDLE stop, HWND window, const std::vector<BYTE>& user) {
  Deadline deadline(kClientTimeoutMs);
  std::string header(message::kHeaderSize, '\0');
  if (!read_exact(pipe, event, header.data(), message::kMagicSize, deadline, stop)) return;
  if (!client_is_user(pipe, user)) return;
  char answer = message::kRefusal;
  // What cannot be ours is refused before the peer sends more.
  std::optional<std::size_t> size;
  if (message::starts_like_ours(header)) {
    if (!read_exact(pipe, event, header.data() + message::kMagicSize,
                    message::kHeaderSize - message::kMagicSize, deadline, stop))
      return;
    size = message::payload_length(header);
  }
  if (size) {
    std::string body(*size, '\0');
    if (!read_exact(pipe, event, body.data(), body.size(), deadline, stop)) return;
    if (auto decoded = message::decode_payload(body)) {
      auto hand_over = std::make_unique<HandOver>(std::move(*decoded));
      // Not posted: not taken, and the client is told nothing, as when the
      // instance is gone.
      if (!PostMessageW(window, kHandOverMessage, 0, reinterpret_cast<LPARAM>(hand_over.get()))) return;
      hand_over.release();  // the window procedure owns it now
      answer = message::kAcknowledgement;
    }
  }
  if (!write_all(pipe, event, &answer, 1, deadline, stop)) return;
  // Disconnecting discards what the client has not read yet: wait until it
  // closes its end (the read then fails).
  BYTE more;
  read_exact(pipe, event, &more, 1, Deadline(1'000), stop);
}

Result<UniqueHandle> create_pipe(const InstanceNames& names, bool first);

// One connected client, read on its own thread until it is done or cut off.
struct Client {
  UniqueHandle pipe;
  UniqueHandle cut;  // set to end its reads and writes at once
  std::thread thread;
  std::atomic<bool> done = false;
};

class Listener {
 public:
  Listener(InstanceNames names, UniqueHandle first, HANDLE stop, HWND window, std::vector<BYTE> user)
      : names_(std::move(names)), first_(std::move(first)), stop_(stop), window_(window), user_(std::move(user)) {}

  void run() {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (event) accept(event.get(), std::move(first_));
    for (auto& client : clients_) SetEvent(client->cut.get());
    for (auto& client : clients_) client->thread.join();
    clients_.clear();
  }

 private:
  void accept(HANDLE event, UniqueHandle pipe) {
    for (;;) {
      if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return;
      reap();
      if (!pipe) {
        // Another instance of our pipe; failing, it is tried again shortly
        // (the pause keeps a persistent failure from spinning).
        auto created = create_pipe(names_, false);
        if (!created) {
          if (WaitForSingleObject(stop_, 100) == WAIT_OBJECT_0) return;
          continue;
        }
        pipe = std::move(*created);
      }
      OVERLAPPED overlapped{};
      overlapped.hEvent = event;
      BOOL started = ConnectNamedPipe(pipe.get(), &overlapped);
      DWORD error = started ? ERROR_SUCCESS : GetLastError();
      bool connected = error == ERROR_PIPE_CONNECTED || error == ERROR_SUCCESS;
      if (error == ERROR_IO_PENDING) {
        DWORD ignored = 0;
        connected = finish_io(pipe.get(), overlapped, error, ignored, Deadline(INFINITE), stop_);
      }
      if (!connected) {
        // A client that came and went before the connect (ERROR_NO_DATA).
        DisconnectNamedPipe(pipe.get());
        if (WaitForSingleObject(stop_, 10) == WAIT_OBJECT_0) return;
        continue;
      }
      serve(std::move(pipe));
    }
  }

  void serve(UniqueHandle pipe) noexcept {
    // No thread or no memory for this client: it is dropped, as if cut off.
    trampoline("a new client", [&] {
      auto client = std::make_unique<Client>();
      client->cut.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!client->cut) return;
      client->pipe = std::move(pipe);
      Client* raw = client.get();
      client->thread = std::thread([this, raw] { trampoline("a client's thread", [&] { serve_on_thread(*raw); }); });
      clients_.push_back(std::move(client));
      auto live = [](const Client& c) { return !c.done && WaitForSingleObject(c.cut.get(), 0) != WAIT_OBJECT_0; };
      std::size_t connected = 0;
      for (auto& c : clients_) connected += live(*c) ? 1 : 0;
      // The oldest still connected goes first.
      for (auto it = clients_.begin(); connected > kMaxClients && it != clients_.end(); ++it) {
        if (!live(**it)) continue;
        SetEvent((*it)->cut.get());
        --connected;
      }
    });
  }

  void serve_on_thread(Client& client) {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Out of memory for one hand-over: drop it, keep serving.
    if (event)
      trampoline("a client", [&] { serve_client(client.pipe.get(), event.get(), client.cut.get(), window_, user_); });
    DisconnectNamedPipe(client.pipe.get());
    client.done = true;
  }

  void reap() {
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (!(*it)->done) {
        ++it;
        continue;
      }
      (*it)->thread.join();
      it = clients_.erase(it);
    }
  }

  InstanceNames names_;
  UniqueHandle first_;
  HANDLE stop_;
  HWND window_;
  // Read by the client threads, never written after the start.
  const std::vector<BYTE> user_;
  std::deque<std::unique_ptr<Client>> clients_;  // the accepting thread's alone
};

struct GuardState {
  OnHandOver on_hand_over;
};

LRESULT CALLBACK guard_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return trampoline("a hand-over", 0, [&]() -> LRESULT {
    if (message != kHandOverMessage) return DefWindowProcW(window, message, wparam, lparam);
    std::unique_ptr<HandOver> hand_over(reinterpret_cast<HandOver*>(lparam));
    auto* state = reinterpret_cast<GuardState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state && hand_over && state->on_hand_over) state->on_hand_over(std::move(*hand_over));
    return 0;
  });
}

Result<HWND> create_guard_window() {
  static std::once_flag registered;
  static DWORD register_error = ERROR_SUCCESS;
  HINSTANCE module = GetModuleHandleW(nullptr);
  std::call_once(registered, [&] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &guard_window_proc;
    window_class.hInstance = module;
    window_class.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&window_class)) register_error = GetLastError();
  });
  if (register_error != ERROR_SUCCESS) return std::unexpected(win32_error("RegisterClassExW", register_error));
  HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
  if (!window) return std::unexpected(last_error("CreateWindowExW"));
  return window;
}

// Ownership of a mutex, released when it ends. Ownership belongs to a
// thread: the release only works on the thread that took it.
class OwnedMutex {
 public:
  explicit OwnedMutex(UniqueHandle mutex) : mutex_(std::move(mutex)) {}
  OwnedMutex(OwnedMutex&&) = default;
  ~OwnedMutex() {
    if (mutex_) ReleaseMutex(mutex_.get());
  }

 private:
  UniqueHandle mutex_;
};

class Win32Guard final : public InstanceGuard {
 public:
  Win32Guard(OwnedMutex mutex, UniqueHandle stop, HWND window, std::unique_ptr<GuardState> state)
      : mutex_(std::move(mutex)), stop_(std::move(stop)), window_(window), state_(std::move(state)) {}

  void start(InstanceNames names, UniqueHandle pipe, std::vector<BYTE> user) {
    listener_state_ = std::make_unique<Listener>(std::move(names), std::move(pipe), stop_.get(), window_,
                                                 std::move(user));
    listener_ = std::thread([listener = listener_state_.get()] {
      trampoline("the hand-over listener", [&] { listener->run(); });
    });
  }

  // Meant to run on the thread that took the guard; elsewhere the window and
  // the mutex stay behind until that thread ends, but no callback runs.
  ~Win32Guard() override {
    SetEvent(stop_.get());
    if (listener_.joinable()) listener_.join();
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    MSG message;
    while (PeekMessageW(&message, window_, kHandOverMessage, kHandOverMessage, PM_REMOVE))
      delete reinterpret_cast<HandOver*>(message.lParam);
    DestroyWindow(window_);
  }

 private:
  OwnedMutex mutex_;
  UniqueHandle stop_;
  HWND window_;
  std::unique_ptr<GuardState> state_;
  std::unique_ptr<Listener> listener_state_;
  std::thread listener_;
};

Result<UniqueHandle> create_pipe(const InstanceNames& names, bool first) {
  auto sddl = owner_only_sddl();
  if (!sddl) return std::unexpected(sddl.error());
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &raw, nullptr))
    return std::unexpected(last_error("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
  LocalPtr<void> descriptor(raw);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  // The first instance must be the first of its name: a pipe of that name
  // made by anyone else makes this fail instead of joining it. The guard
  // keeps an instance open from then on, so the name stays ours.
  DWORD mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  HANDLE pipe = CreateNamedPipeW(names.pipe.c_str(), mode,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes);
  if (pipe == INVALID_HANDLE_VALUE) return std::unexpected(last_error("CreateNamedPipeW"));
  return owned_file(pipe);
}

// Connects within the deadline: the pipe may not exist yet while the
// running instance starts, or be busy with another hand-over.
UniqueHandle connect(const InstanceNames& names, const Deadline& deadline) {
  for (;;) {
    UniqueHandle pipe = owned_file(CreateFileW(
        names.pipe.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) return pipe;
    DWORD error = GetLastError();
    DWORD remaining = deadline.remaining();
    if (remaining == 0) return {};
    if (error == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(names.pipe.c_str(), remaining < 500 ? remaining : 500);
    } else if (error == ERROR_FILE_NOT_FOUND) {
      Sleep(remaining < 50 ? remaining : 50);
    } else {
      return {};
    }
  }
}

enum class Delivery { Acknowledged, Refused, Unanswered, TimedOut };

Delivery deliver(const InstanceNames& names, std::vector<BYTE>& user, const std::string& bytes,
                 const Deadline& deadline) {
  UniqueHandle pipe = connect(names, deadline);
  if (!pipe) return Delivery::TimedOut;
  // The arguments go to nobody but ourselves.
  if (!owner_is_user(pipe.get(), user)) return Delivery::Refused;
  ULONG server = 0;
  if (GetNamedPipeServerProcessId(pipe.get(), &server) && server != 0) AllowSetForegroundWindow(server);
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return Delivery::Refused;
  char answer = 0;
  if (!write_all(pipe.get(), event.get(), bytes.data(), bytes.size(), deadline, nullptr) ||
      !read_exact(pipe.get(), event.get(), &answer, 1, deadline, nullptr))
    return deadline.remaining() == 0 ? Delivery::TimedOut : Delivery::Unanswered;
  return answer == message::kAcknowledgement ? Delivery::Acknowledged : Delivery::Refused;
}

// Tries until the instance answers or the deadline passes.
bool hand_over_to_running(const InstanceNames& names, std::vector<BYTE>& user, const HandOver& self) {
  Deadline deadline(kHandOverTimeoutMs);
  auto bytes = message::encode(self);
  if (!bytes) return false;
  DWORD pause = 20;
  for (;;) {
    Delivery delivery = deliver(names, user, *bytes, deadline);
    if (delivery != Delivery::Unanswered) return delivery == Delivery::Acknowledged;
    DWORD remaining = deadline.remaining();
    if (remaining == 0) return false;
    Sleep(std::min(pause, remaining));
    pause = std::min<DWORD>(pause * 2, 250);
  }
}

}  // namespace

Result<std::vector<BYTE>> current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    return std::unexpected(last_error("OpenProcessToken"));
  UniqueHandle token(raw);
  return token_user_sid(token.get());
}

Result<std::wstring> owner_only_sddl() {
  auto sid = current_user_sid();
  if (!sid) return std::unexpected(sid.error());
  auto text = sid_string(*sid);
  if (!text) return std::unexpected(text.error());
  return L"O:" + *text + L"D:P(A;;GA;;;" + *text + L")";
}

Result<InstanceNames> instance_names(std::string_view application_id) {
  auto id = utf16_from_utf8(application_id);
  if (!id || id->empty() || id->find_first_of(std::wstring_view(L"\\\0", 2)) != std::wstring::npos)
    return fail("the application identifier cannot name a mutex: " + std::string(application_id));
  auto sid = current_user_sid();
  if (!sid) return std::unexpected(sid.error());
  auto user = sid_string(*sid);
  if (!user) return std::unexpected(user.error());
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
    return std::unexpected(last_error("ProcessIdToSessionId"));
  return InstanceNames{
      L"Local\\" + *id + L"." + *user,
      L"\\\\.\\pipe\\" + *id + L"." + std::to_wstring(session) + L"." + *user,
  };
}

}  // namespace win32

// No launcher takes the guard ahead of the application on Windows, whose
// loader maps the system's libraries from the section cache every process
// shares: a claim is always empty here.
struct InstanceClaim::Held {};
InstanceClaim::InstanceClaim() noexcept = default;
InstanceClaim::InstanceClaim(std::unique_ptr<Held> claimed) noexcept : held(std::move(claimed)) {}
InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;
InstanceClaim& InstanceClaim::operator=(InstanceClaim&&) noexcept = default;
InstanceClaim::~InstanceClaim() = default;

HandOver this_launch(std::vector<std::string> arguments) {
  HandOver launch{.arguments = std::move(arguments), .working_directory = {}, .activation_token = {}};
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  if (error) return launch;
  // mingw's libstdc++ throws from path::string() for a folder name that is
  // not valid UTF-16.
  try {
    launch.working_directory = folder.string();
  } catch (const std::exception&) {
  }
  // No token: the foreground right is handed over with the connection
  // (AllowSetForegroundWindow in deliver).
  return launch;
}

Result<std::variant<std::unique_ptr<InstanceGuard>, HandedOver>> acquire_instance_guard(
    std::string_view application_id, HandOver self, OnHandOver on_hand_over, InstanceClaim) {
  using win32::UniqueHandle;
  auto names = win32::instance_names(application_id);
  if (!names) return std::unexpected(names.error());
  auto user = win32::current_user_sid();
  if (!user) return std::unexpected(user.error());

  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, names->mutex.c_str()));
  if (!mutex) return std::unexpected(win32::last_error("CreateMutexW"));
  // An abandoned mutex (its owner died) is taken over like a free one.
  DWORD wait = WaitForSingleObject(mutex.get(), 0);
  if (wait == WAIT_TIMEOUT) return HandedOver{.acknowledged = win32::hand_over_to_running(*names, *user, self)};
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED)
    return std::unexpected(win32::last_error("WaitForSingleObject"));

  win32::OwnedMutex owned(std::move(mutex));
  auto pipe = win32::create_pipe(*names, true);
  if (!pipe) return std::unexpected(pipe.error());
  UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return std::unexpected(win32::last_error("CreateEventW"));
  auto window = win32::create_guard_window();
  if (!window) return std::unexpected(window.error());

  auto state = std::make_unique<win32::GuardState>(win32::GuardState{std::move(on_hand_over)});
  SetWindowLongPtrW(*window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
  auto guard = std::make_unique<win32::Win32Guard>(std::move(owned), std::move(stop), *window, std::move(state));
  try {
    guard->start(std::move(*names), std::move(*pipe), std::move(*user));
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start the hand-over thread: ") + e.what());
  }
  return std::unique_ptr<InstanceGuard>(std::move(guard));
}

}  // namespace korrid::platform
