/*
 * Runs a piece of work on a new thread with a chosen stack reservation and name, and blocks the
 * caller until that thread ends. The work, the name and the outcome travel in a ThreadStart that
 * lives on the caller's stack and that the new thread runs through thread_main. The infinite wait
 * is what keeps that object alive for as long as the thread uses it.
 */
#include "platform/thread.h"

#include <windows.h>
#include <process.h>

#include "thread_start.h"
#include "platform/win32/error_win32.h"
#include "platform/win32/handles_win32.h"
#include "platform/win32/text_win32.h"

namespace korrid::platform {

namespace {

// SetThreadDescription exists from Windows 10 1607 on.
void name_current_thread(const std::wstring& name) {
  using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // The lookup happens once per process; where the function is missing, threads stay unnamed.
  static const auto set_description =
      win32::system_function<SetThreadDescriptionFunction>(L"kernel32.dll", "SetThreadDescription");
  if (set_description) set_description(GetCurrentThread(), name.c_str());
}

unsigned __stdcall thread_main(void* argument) {
  static_cast<ThreadStart<std::wstring>*>(argument)->run(&name_current_thread);
  return 0;
}

}  // namespace

Result<void> run_on_dedicated_thread(const std::string& name, std::size_t stack_size,
                                     std::function<void()> work) {
  // _beginthreadex takes the size as unsigned, which is 32 bits on Windows.
  if (stack_size > 0xFFFFFFFFu) return fail("the stack size does not fit in 32 bits");
  ThreadStart<std::wstring> start{{}, std::move(work), std::nullopt};
  // A name that is not valid UTF-8 leaves the name empty instead of failing the call.
  if (auto wide = win32::utf16_from_utf8(name)) start.name = std::move(*wide);
  // _beginthreadex rather than CreateThread: the C runtime sets up its
  // per-thread state. The reservation flag makes the size the stack's
  // reserve instead of memory committed up front.
  std::uintptr_t raw = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), &thread_main,
                                      &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (raw == 0) {
    // The last error can be zero here; that case is then reported as out of memory.
    DWORD code = GetLastError();
    return fail(win32::system_message(code ? code : static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)));
  }
  win32::UniqueHandle thread(reinterpret_cast<HANDLE>(raw));
  if (WaitForSingleObject(thread.get(), INFINITE) != WAIT_OBJECT_0)
    return std::unexpected(win32::last_error("waiting for the thread"));
  // The thread's exit code is always 0, so the result comes from what the work left in the start
  // object.
  return start.outcome();
}

}  // namespace korrid::platform
