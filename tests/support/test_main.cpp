// The main of every test program: sets up the private environment first, so
// that no code under test ever sees the real user's folders.
#include <gtest/gtest.h>

#include "tests/support/test_env.h"

int main(int argc, char** argv) {
  qs::test::PrivateRoot();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
