/*
 * Tests the trampoline wrappers, which stand between a C caller and a C++ body: any thrown value,
 * class or not, becomes a neutral answer given by the caller, or an error text. The static_asserts
 * check at compile time that all three forms are noexcept. StandardError points descriptor 2 at a
 * temporary file, so the second test can read what a dropped call printed; what it expects depends
 * on NDEBUG.
 */
#include "base/trampoline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace korrid {
namespace {

// What the calls inside write on standard error.
class StandardError {
 public:
  StandardError() : file_(std::tmpfile()) {
    // Flushing before the swap keeps bytes still buffered for the real stderr out of the capture.
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
  }
  ~StandardError() {
    restore();
    std::fclose(file_);
  }
  std::string text() {
    // Restoring first flushes what the calls printed into the file. saved_ then becomes -1, so the
    // destructor's own restore does nothing.
    restore();
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

struct Struct {};

TEST(Trampoline, AnExceptionOfAnyKindBecomesTheNeutralAnswerAndItsText) {
  static_assert(noexcept(trampoline("x", 0, [] { return 1; })));
  static_assert(noexcept(trampoline("x", [] {})));
  static_assert(noexcept(trampoline_result("x", [] { return 1; })));
  struct Case {
    const char* name;
    std::function<int()> body;
    int answer;                // what C code gets, with -1 as the neutral answer
    std::string text;          // what the result carries when it threw
  };
  const Case cases[] = {
      {"answers", [] { return 4; }, 4, ""},
      {"std::exception", []() -> int { throw std::runtime_error("the page broke"); }, -1, "the page broke"},
      {"bad_alloc", []() -> int { throw std::bad_alloc(); }, -1, std::bad_alloc().what()},
      {"not an exception class", []() -> int { throw 7; }, -1, ""},
      {"a struct", []() -> int { throw Struct{}; }, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trampoline("the case", -1, c.body), c.answer);
    auto result = trampoline_result("the case", c.body);
    // A body that throws 7 or a struct still counts as failed, but its text is empty because only
    // std::exception types carry what().
    EXPECT_EQ(result.has_value(), c.answer != -1);
    if (!result) {
      EXPECT_EQ(result.error(), c.text);
    }
    bool ran = false;
    trampoline("the case", [&] {
      ran = true;
      c.body();
    });
    EXPECT_TRUE(ran);
  }
}

TEST(Trampoline, ADroppedEventIsToldOnStandardErrorInDebugBuildsOnly) {
  StandardError captured;
  // The task's what() text is printed after "dropped:", while the thrown int has no text and
  // prints "an exception". The call that does not throw prints nothing.
  trampoline("a deferred task", [] { throw std::runtime_error("no memory left"); });
  (void)trampoline("the loop's first turn", 0, []() -> int { throw 1; });
  trampoline("a task that works", [] {});
  const std::string text = captured.text();
#ifdef NDEBUG
  EXPECT_EQ(text, "");
#else
  EXPECT_EQ(text,
            "korrid-cloud: a deferred task dropped: no memory left\n"
            "korrid-cloud: the loop's first turn dropped: an exception\n");
#endif
}

}  // namespace
}  // namespace korrid
