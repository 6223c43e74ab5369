#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool finished = false;

// Code under test that ends the process (the shell does when its last
// window goes) would otherwise end a test with status 0, as a pass.
void fail_unless_finished() {
  if (finished) return;
  std::fputs("the test program ended before its tests did\n", stderr);
  std::fflush(stderr);
  std::_Exit(70);
}

}  // namespace

int main(int argc, char** argv) {
  // A start-at-login test that died before cleaning up leaves a Run entry
  // that starts this program with --hidden when Wine boots: do nothing then.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--hidden") == 0) return 0;
  testing::InitGoogleTest(&argc, argv);
  std::atexit(&fail_unless_finished);
  int status = RUN_ALL_TESTS();
  finished = true;
  return status;
}
