// Behaviour of the Linux backend that the launcher relies on.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace kelvanor::platform {
namespace {

TEST(PosixPlatform, WritesNothingAndDoesNotFailWithoutStandardOutput) {
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  close(STDOUT_FILENO);
  const bool written = native_platform().write_stdout("lost line\n");
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_FALSE(written);
}

TEST(PosixPlatform, AClosedPipeCostsTheLineNotTheProcess) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
  const bool written = native_platform().write_stdout("nobody reads this\n");
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_FALSE(written);
}

}  // namespace
}  // namespace kelvanor::platform
