#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
  // A start-at-login test that died before cleaning up leaves a Run entry
  // that starts this program with --hidden when Wine boots: do nothing then.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--hidden") == 0) return 0;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
