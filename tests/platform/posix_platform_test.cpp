// Behaviour of the Linux backend that the launcher relies on.
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file_system.h"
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

// A link under the name goes as a link, and what it names stays; a pipe is refused.
TEST(PosixPlatform, RemoveFileTakesTheNameItselfAndNeverAPipe) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("kelvanor-remove-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "target.bmd") << "kept";
  fs::create_symlink(folder / "target.bmd", folder / "link");
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);

  EXPECT_TRUE(remove_file((folder / "link").string()).ok);
  EXPECT_FALSE(fs::is_symlink(folder / "link"));
  EXPECT_TRUE(fs::exists(folder / "target.bmd"));
  EXPECT_FALSE(remove_file((folder / "pipe").string()).ok);
  EXPECT_TRUE(fs::is_fifo(folder / "pipe"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kelvanor::platform
