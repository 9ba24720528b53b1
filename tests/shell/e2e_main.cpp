// main() of every end-to-end test: without an X display the test is skipped
// (exit 77, said on stdout), never passed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::printf("SKIP: no X display; run under xvfb-run -a (ctest does)\n");
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
