// What the Windows tests share: starting helper processes, scratch folders
// and registry values that are put back as they were.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korrid::test {

namespace fs = std::filesystem;

// The folder of the running test program, where the helper programs and
// the generated data lie.
fs::path test_folder();
fs::path probe_path();
// A build output outside this folder (a Unix path), as Wine reaches it.
fs::path wine_path(const char* unix_path);

// The command line that CommandLineToArgvW splits back into `arguments`.
std::wstring command_line(const fs::path& program, const std::vector<std::wstring>& arguments);

class Process {
 public:
  Process() = default;
  // Standard output and error go to one file, read by `output`.
  static Process start(const fs::path& program, const std::vector<std::wstring>& arguments,
                       const std::optional<fs::path>& working_directory = std::nullopt);
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  bool started() const { return process_ != nullptr; }
  DWORD id() const { return process_ ? GetProcessId(process_) : 0; }
  // Still running (not yet ended).
  bool running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  // The exit status, or none when the process is still running after
  // `timeout` (it is then killed).
  std::optional<DWORD> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::string output() const;
  std::chrono::steady_clock::time_point started_at() const { return started_at_; }

 private:
  HANDLE process_ = nullptr;
  fs::path output_file_;
  std::chrono::steady_clock::time_point started_at_{};
};

// A new empty folder under the temporary folder, removed with what it holds.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::wstring& name_part = L"");
  ~ScratchFolder();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Remembers one registry value (or its absence) and puts it back.
class SavedRegistryValue {
 public:
  SavedRegistryValue(HKEY root, std::wstring subkey, std::wstring name);
  ~SavedRegistryValue();

 private:
  HKEY root_;
  std::wstring subkey_, name_;
  bool existed_ = false;
  DWORD type_ = REG_NONE;
  std::vector<BYTE> data_;
};

struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};
std::optional<RegistryValue> read_registry_value(HKEY root, const std::wstring& subkey,
                                                 const std::wstring& name);
bool write_registry_value(HKEY root, const std::wstring& subkey, const std::wstring& name, DWORD type,
                          const void* data, DWORD size);
bool write_registry_string(HKEY root, const std::wstring& subkey, const std::wstring& name,
                           const std::wstring& text, DWORD type = REG_SZ);
// The bytes of a string value as written: UTF-16 units and the NUL.
std::vector<BYTE> string_bytes(const std::wstring& text);

std::string read_file(const fs::path& path);
// Lines without their CR LF or LF.
std::vector<std::string> split_lines(const std::string& text);
std::vector<std::string> read_lines(const fs::path& path);
// Polls until `path` holds a line equal to `line`.
bool wait_for_line(const fs::path& path, const std::string& line, std::chrono::milliseconds timeout);

std::string utf8(const std::wstring& text);
std::wstring wide(const std::string& text);

}  // namespace korrid::test
