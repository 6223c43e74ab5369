// The custom actions of the Windows Installer package
// (resources/win32/installer.wxs). Windows Installer calls each entry point
// in a process of its own with the installation's handle; what an action
// has to say goes through MsiProcessMessage, so that a silent installation
// writes it to its log and one with a user interface shows it.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <objbase.h>

#include <WebView2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/trampoline.h"
#include "platform/win32/handles_win32.h"

namespace {

using korrid::platform::win32::UniqueHandle;
using korrid::platform::win32::UniqueKey;

// What the program itself names: its tray window's class, the start-at-login
// value and the key it lives under.
constexpr wchar_t kTrayWindowClass[] = L"KorridCloudTray";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Tarnowell Korrid";

// How long a running instance is given to end once asked.
constexpr DWORD kQuitWaitMs = 10'000;

class OwnedRecord {
 public:
  explicit OwnedRecord(UINT fields) : handle_(MsiCreateRecord(fields)) {}
  ~OwnedRecord() {
    if (handle_) MsiCloseHandle(handle_);
  }
  OwnedRecord(const OwnedRecord&) = delete;
  OwnedRecord& operator=(const OwnedRecord&) = delete;
  MSIHANDLE get() const { return handle_; }

 private:
  MSIHANDLE handle_;
};

std::wstring property(MSIHANDLE install, const wchar_t* name) {
  wchar_t empty[1] = L"";
  DWORD size = 0;
  if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) return {};
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return {};
  value.resize(size);
  return value;
}

// The text goes in a field of its own: as the template it would be
// formatted, and a bracket in it read as a property's name.
void tell(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& text) {
  OwnedRecord record(1);
  if (!record.get()) return;
  MsiRecordSetStringW(record.get(), 0, L"[1]");
  MsiRecordSetStringW(record.get(), 1, text.c_str());
  MsiProcessMessage(install, kind, record.get());
}

bool same_path(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

std::wstring process_image(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
  path.resize(size);
  return path;
}

// The folder part of a path, with its closing backslash, as Windows
// Installer writes folder properties.
std::wstring_view folder_of(std::wstring_view path) {
  auto slash = path.find_last_of(L'\\');
  return slash == std::wstring_view::npos ? std::wstring_view() : path.substr(0, slash + 1);
}

struct Instance {
  HWND tray = nullptr;
  UniqueHandle process;
};

struct InstanceSearch {
  std::wstring folder;
  std::vector<Instance> found;
};

BOOL CALLBACK collect_instance(HWND window, LPARAM context) {
  return korrid::trampoline("a window of the running instances", TRUE, [&]() -> BOOL {
    auto& search = *reinterpret_cast<InstanceSearch*>(context);
    wchar_t name[64];
    if (!GetClassNameW(window, name, 64) || std::wstring_view(name) != kTrayWindowClass) return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    if (!process) return TRUE;
    // Only a program run from the folder being changed holds its files; one
    // run from anywhere else is left alone.
    if (!same_path(folder_of(process_image(process.get())), search.folder)) return TRUE;
    search.found.push_back(Instance{window, std::move(process)});
    return TRUE;
  });
}

// Asks every instance running from INSTALLDIR to end as Windows asks a
// program at the end of a session, and waits for them. One that does not
// end fails the installation before anything has changed, with a message
// that says what to do.
UINT close_running_instance(MSIHANDLE install) {
  InstanceSearch search{property(install, L"INSTALLDIR"), {}};
  if (search.folder.empty()) return ERROR_SUCCESS;
  EnumWindows(&collect_instance, reinterpret_cast<LPARAM>(&search));
  for (auto& instance : search.found) {
    // As Windows does: a program that refuses is told that the session
    // goes on, and is then waited for in vain.
    DWORD_PTR agreed = 0, ignored = 0;
    if (!SendMessageTimeoutW(instance.tray, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, 5000,
                             &agreed))
      agreed = 0;
    SendMessageTimeoutW(instance.tray, WM_ENDSESSION, agreed ? TRUE : FALSE, ENDSESSION_CLOSEAPP,
                        SMTO_ABORTIFHUNG, 5000, &ignored);
  }
  for (auto& instance : search.found) {
    if (WaitForSingleObject(instance.process.get(), kQuitWaitMs) == WAIT_OBJECT_0) continue;
    tell(install, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR),
         L"Tarnowell Korrid is running and did not quit when asked. Choose Quit in the menu of its "
         L"tray icon, then run the installer again.");
    return ERROR_INSTALL_FAILURE;
  }
  return ERROR_SUCCESS;
}

std::wstring system_message(DWORD code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(text, &LocalFree);
  std::wstring message(text ? std::wstring_view(text, length) : std::wstring_view());
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  if (message.empty()) message = L"error " + std::to_wstring(code);
  return message;
}

// What stands in the way of installing into `folder`, or nothing: a part of
// its path that is a file, or a folder on the way that cannot be written
// to. Windows Installer finds out only halfway through copying the files
// (Wine's waits forever); asked first, the user is told what to fix and
// nothing has changed.
std::optional<std::wstring> install_folder_problem(const std::wstring& folder) {
  // The nearest part of the path that exists: it must be a folder, and the
  // rest is made inside it.
  std::wstring existing = folder;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  while (!existing.empty()) {
    attributes = GetFileAttributesW(existing.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) break;
    auto slash = existing.find_last_of(L'\\');
    if (slash == std::wstring::npos) return std::nullopt;
    existing.resize(slash);
  }
  if (existing.empty()) return std::nullopt;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return existing + L" is a file, where the installer needs a folder. Move or rename that file, then run "
                      L"the installer again.";
  std::wstring probe = existing + L"\\.korrid-install-check-" + std::to_wstring(GetCurrentProcessId());
  auto written = korrid::platform::win32::owned_file(CreateFileW(
      probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
      nullptr));
  if (!written) {
    return L"The folder " + existing + L" cannot be written to (" + system_message(GetLastError()) +
           L"). Allow your account to write there, then run the installer again.";
  }
  return std::nullopt;
}

UINT check_install_folder(MSIHANDLE install) {
  std::wstring folder = property(install, L"INSTALLDIR");
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  if (auto problem = install_folder_problem(folder)) {
    tell(install, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR),
         L"Tarnowell Korrid cannot be installed in " + folder + L". " + *problem);
    return ERROR_INSTALL_FAILURE;
  }
  return ERROR_SUCCESS;
}

// The program of a command line: the quoted first word, or the text up to
// the first space.
std::wstring_view program_of(std::wstring_view command) {
  if (!command.empty() && command.front() == L'"') {
    auto end = command.find(L'"', 1);
    return command.substr(1, end == std::wstring_view::npos ? std::wstring_view::npos : end - 1);
  }
  return command.substr(0, command.find(L' '));
}

UniqueKey open_run_key(REGSAM access) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &raw) != ERROR_SUCCESS) return nullptr;
  return UniqueKey(raw);
}

// The start-at-login command, when the value is a string.
std::optional<std::wstring> login_start_command(HKEY key) {
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key, kRunValue, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, kRunValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  data.resize(wcsnlen(data.c_str(), bytes / sizeof(wchar_t)));
  return data;
}

// Removes the start-at-login value when it starts the program being
// removed: a logon would otherwise try to start a program that is gone. A
// value that starts any other program is the user's.
UINT forget_login_start(MSIHANDLE install) {
  std::wstring executable = property(install, L"CustomActionData");
  if (executable.empty()) return ERROR_SUCCESS;
  UniqueKey key = open_run_key(KEY_QUERY_VALUE | KEY_SET_VALUE);
  if (!key) return ERROR_SUCCESS;
  auto command = login_start_command(key.get());
  if (command && same_path(program_of(*command), executable)) RegDeleteValueW(key.get(), kRunValue);
  return ERROR_SUCCESS;
}

// An upgrade keeps the choice to start at login. Windows Installer tells
// the older product's removal that it is part of an upgrade
// (UPGRADINGPRODUCTCODE), so that it leaves the value alone; Wine does not,
// and the value would go. The newer package notes the value before the
// older product goes, for RestoreLoginStart to write back if it went.
UINT remember_login_start(MSIHANDLE install) {
  std::wstring executable = property(install, L"INSTALLDIR") + L"korrid-cloud.exe";
  UniqueKey key = open_run_key(KEY_QUERY_VALUE);
  if (!key) return ERROR_SUCCESS;
  auto command = login_start_command(key.get());
  if (command && same_path(program_of(*command), executable))
    MsiSetPropertyW(install, L"RestoreLoginStart", command->c_str());
  return ERROR_SUCCESS;
}

UINT restore_login_start(MSIHANDLE install) {
  std::wstring command = property(install, L"CustomActionData");
  if (command.empty()) return ERROR_SUCCESS;
  HKEY raw = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &raw, nullptr) != ERROR_SUCCESS)
    return ERROR_SUCCESS;
  UniqueKey key(raw);
  if (RegQueryValueExW(key.get(), kRunValue, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
    return ERROR_SUCCESS;
  RegSetValueExW(key.get(), kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  return ERROR_SUCCESS;
}

// The program's own question, asked of the loader that was just installed:
// the same answer, environment variables and policies included, that the
// program gets when it starts.
bool webview2_runtime_found(const std::wstring& folder) {
  std::wstring loader_path = folder + L"WebView2Loader.dll";
  std::unique_ptr<std::remove_pointer_t<HMODULE>, decltype(&FreeLibrary)> loader(
      LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), &FreeLibrary);
  if (!loader) return false;
  bool found = false;
  using VersionFunction = decltype(&GetAvailableCoreWebView2BrowserVersionString);
  if (auto available = reinterpret_cast<VersionFunction>(
          reinterpret_cast<void*>(GetProcAddress(loader.get(), "GetAvailableCoreWebView2BrowserVersionString")))) {
    LPWSTR version = nullptr;
    found = SUCCEEDED(available(nullptr, &version)) && version && *version;
    CoTaskMemFree(version);
  }
  return found;
}

UINT tell_about_webview2(MSIHANDLE install) {
  if (webview2_runtime_found(property(install, L"INSTALLDIR"))) return ERROR_SUCCESS;
  tell(install, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_USER | MB_OK | MB_ICONINFORMATION),
       L"Tarnowell Korrid is installed. To show its windows it needs the Microsoft Edge WebView2 "
       L"Runtime, which this computer does not have yet. Windows 11 comes with it; on Windows 10, "
       L"download the Evergreen WebView2 Runtime from Microsoft at "
       L"https://developer.microsoft.com/microsoft-edge/webview2/ and install it.");
  return ERROR_SUCCESS;
}

}  // namespace

// An exception would end msiexec's process for custom actions; one that
// gets this far fails the action instead.
extern "C" __declspec(dllexport) UINT __stdcall CloseRunningInstance(MSIHANDLE install) {
  return korrid::trampoline("CloseRunningInstance", static_cast<UINT>(ERROR_INSTALL_FAILURE),
                            [&] { return close_running_instance(install); });
}

extern "C" __declspec(dllexport) UINT __stdcall CheckInstallFolder(MSIHANDLE install) {
  return korrid::trampoline("CheckInstallFolder", static_cast<UINT>(ERROR_INSTALL_FAILURE),
                            [&] { return check_install_folder(install); });
}

extern "C" __declspec(dllexport) UINT __stdcall ForgetLoginStart(MSIHANDLE install) {
  return korrid::trampoline("ForgetLoginStart", static_cast<UINT>(ERROR_SUCCESS),
                            [&] { return forget_login_start(install); });
}

extern "C" __declspec(dllexport) UINT __stdcall RememberLoginStart(MSIHANDLE install) {
  return korrid::trampoline("RememberLoginStart", static_cast<UINT>(ERROR_SUCCESS),
                            [&] { return remember_login_start(install); });
}

extern "C" __declspec(dllexport) UINT __stdcall RestoreLoginStart(MSIHANDLE install) {
  return korrid::trampoline("RestoreLoginStart", static_cast<UINT>(ERROR_SUCCESS),
                            [&] { return restore_login_start(install); });
}

extern "C" __declspec(dllexport) UINT __stdcall TellAboutWebView2(MSIHANDLE install) {
  return korrid::trampoline("TellAboutWebView2", static_cast<UINT>(ERROR_SUCCESS),
                            [&] { return tell_about_webview2(install); });
}
