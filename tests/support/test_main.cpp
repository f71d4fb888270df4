#include <gtest/gtest.h>

#include "tests/support/private_home.h"

namespace kanadamari {

// Every GoogleTest suite runs in a home of its own (tests/support/private_home.h). It lives until
// the process exits rather than until Main returns: a death test run in a fresh process of the
// suite ends with exit(), and takes its home with it.
int Main(int argc, char** argv) {
  static PrivateHome home;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace kanadamari

int main(int argc, char** argv) {
  return kanadamari::Main(argc, argv);
}
