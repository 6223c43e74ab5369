/*
 * Windows test helpers, each tied to an owning object that undoes its effect when destroyed.
 * Process::start runs a program with standard output and error sent to a new temporary file. The
 * Process owns the process handle and that file, and its destructor kills the child, waits for it
 * and deletes the file. ScratchFolder removes its temporary folder, and SavedRegistryValue writes
 * back or deletes one registry value. The registry functions open and close the key on each call,
 * and wait_for_line polls a file through read_lines.
 */
#include "support.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/win32/text_win32.h"

namespace korrid::test {

fs::path test_folder() {
  // 32768 wide characters fit the longest extended path; GetModuleFileNameW returns the count it
  // copied, so resize cuts off the unused NULs.
  std::wstring buffer(32768, L'\0');
  buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
  return fs::path(buffer).parent_path();
}

fs::path probe_path() { return test_folder() / L"korrid_win32_probe.exe"; }

// Wine's drive Z: is the Unix root.
fs::path wine_path(const char* unix_path) {
  // For example "/tmp/x" becomes "Z:\tmp\x".
  std::wstring path = L"Z:" + wide(unix_path);
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return fs::path(path);
}

std::wstring command_line(const fs::path& program, const std::vector<std::wstring>& arguments) {
  // The program name is taken up to the next quote, without escapes.
  std::wstring line = L"\"" + program.native() + L"\"";
  for (const auto& argument : arguments) line += L" " + platform::win32::quote_command_line_argument(argument);
  return line;
}

Process Process::start(const fs::path& program, const std::vector<std::wstring>& arguments,
                       const std::optional<fs::path>& working_directory) {
  // The counter together with the process id keeps output file names distinct across calls and
  // between test programs running at once.
  static int counter = 0;
  Process process;
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  process.output_file_ = fs::path(temp) / (L"korrid-test-output-" + std::to_wstring(GetCurrentProcessId()) +
                                           L"-" + std::to_wstring(++counter) + L".txt");
  // The handle must be inheritable, and bInheritHandles is TRUE below, so the child can write to
  // it; the share flags let output() read the file while the child still writes.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE output = CreateFileW(process.output_file_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // On failure the Process has no handle, so started() is false, but output_file_ is set and the
  // destructor still tries to delete it.
  if (output == INVALID_HANDLE_VALUE) return process;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION info{};
  std::wstring line = command_line(program, arguments);
  process.started_at_ = std::chrono::steady_clock::now();
  // CreateProcessW may modify the command line buffer, hence the mutable line.data() rather than a
  // const string.
  BOOL created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                working_directory ? working_directory->c_str() : nullptr, &startup, &info);
  // The child holds its own inherited copy, so closing the parent's copy leaves the file open
  // until the child exits.
  CloseHandle(output);
  if (!created) return process;
  CloseHandle(info.hThread);
  process.process_ = info.hProcess;
  return process;
}

// Members start empty and are swapped, so the moved-from object's destructor finds nothing to
// close or delete.
Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  std::swap(process_, other.process_);
  std::swap(output_file_, other.output_file_);
  std::swap(started_at_, other.started_at_);
  return *this;
}

Process::~Process() {
  if (process_) {
    // A child still running is killed with exit code 99, then given up to 5 seconds to end before
    // its handle is closed and the file deleted.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 5000);
    CloseHandle(process_);
  }
  if (!output_file_.empty()) DeleteFileW(output_file_.c_str());
}

std::optional<DWORD> Process::wait(std::chrono::milliseconds timeout) {
  if (!process_) return std::nullopt;
  // Any result other than WAIT_OBJECT_0, a timeout or a failure, kills the child; the handle is
  // kept and closed by the destructor.
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 5000);
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

std::string Process::output() const { return read_file(output_file_); }

ScratchFolder::ScratchFolder(const std::wstring& name_part) {
  static int counter = 0;
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  // For example, process 1200 making its third folder with name_part "_a" gets
  // "korrid-test-1200-3_a".
  path_ = fs::path(temp) / (L"korrid-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++counter) + name_part);
  fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  // The error_code overload keeps the destructor from throwing when files cannot be removed.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

SavedRegistryValue::SavedRegistryValue(HKEY root, std::wstring subkey, std::wstring name)
    : root_(root), subkey_(std::move(subkey)), name_(std::move(name)) {
  // A missing or unreadable value leaves existed_ false, so the destructor deletes whatever the
  // test wrote.
  if (auto value = read_registry_value(root_, subkey_, name_)) {
    existed_ = true;
    type_ = value->type;
    data_ = std::move(value->data);
  }
}

SavedRegistryValue::~SavedRegistryValue() {
  if (existed_) {
    // RegCreateKeyExW recreates the key if the test removed it, then the original type and bytes
    // are written back.
    write_registry_value(root_, subkey_, name_, type_, data_.data(), static_cast<DWORD>(data_.size()));
    return;
  }
  HKEY key;
  if (RegOpenKeyExW(root_, subkey_.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, name_.c_str());
    RegCloseKey(key);
  }
}

std::optional<RegistryValue> read_registry_value(HKEY root, const std::wstring& subkey,
                                                 const std::wstring& name) {
  HKEY key;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  RegistryValue value;
  DWORD size = 0;
  // The first query, with no buffer, reports the size; the second fills the buffer, and the resize
  // keeps only the bytes actually returned.
  LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    value.data.resize(size);
    status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size);
    value.data.resize(size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

bool write_registry_value(HKEY root, const std::wstring& subkey, const std::wstring& name, DWORD type,
                          const void* data, DWORD size) {
  HKEY key;
  if (RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  LSTATUS status = RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

std::vector<BYTE> string_bytes(const std::wstring& text) {
  auto* begin = reinterpret_cast<const BYTE*>(text.c_str());
  // The terminator is included, so "ab" gives 6 bytes.
  return std::vector<BYTE>(begin, begin + (text.size() + 1) * sizeof(wchar_t));
}

bool write_registry_string(HKEY root, const std::wstring& subkey, const std::wstring& name,
                           const std::wstring& text, DWORD type) {
  auto bytes = string_bytes(text);
  return write_registry_value(root, subkey, name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened yields an empty string.
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> read_lines(const fs::path& path) { return split_lines(read_file(path)); }

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline drops the LF and this drops the CR of a CR LF. A last line without a newline is
    // kept, and a trailing newline adds no empty line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool wait_for_line(const fs::path& path, const std::string& line, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // The do loop reads the file at least once even with a zero timeout, sleeping 50 ms between
  // reads.
  do {
    for (const auto& l : read_lines(path))
      if (l == line) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

std::string utf8(const std::wstring& text) { return platform::win32::utf8_from_utf16(text); }

std::wstring wide(const std::string& text) {
  // Invalid UTF-8 gives placeholder text instead of failing.
  return platform::win32::utf16_from_utf8(text).value_or(L"<not UTF-8>");
}

}  // namespace korrid::test
