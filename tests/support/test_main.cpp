#include <gtest/gtest.h>

#include "tests/support/private_home.h"

namespace kanadamari {

// Every GoogleTest suite runs in a home of its own (tests/support/private_home.h).
int Main(int argc, char** argv) {
  PrivateHome home;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace kanadamari

int main(int argc, char** argv) {
  return kanadamari::Main(argc, argv);
}
