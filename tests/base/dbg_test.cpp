#include "base/dbg.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fake_platform.h"

namespace kelvanor {
namespace {

class DbgTest : public ::testing::Test {
 protected:
  void SetUp() override { set_dbg_platform(&os); }
  void TearDown() override { set_dbg_platform(nullptr); }
  testing::FakePlatform os;
};

TEST_F(DbgTest, WritesTheLineAndALineEnd) {
  _dbg("[ADMIN] Running with admin privileges");
  EXPECT_EQ(os.stdout_text(), "[ADMIN] Running with admin privileges\n");
}

TEST_F(DbgTest, WithoutStandardOutputWritesNothingAndGoesOn) {
  os.has_stdout = false;
  _dbg("[GAME] Launched PID=42");
  os.has_stdout = true;
  _dbg("after");
  EXPECT_EQ(os.stdout_text(), "after\n");
}

TEST_F(DbgTest, LinesFromTwoThreadsNeverMix) {
  // long lines, so that a write split in two would show
  const std::string a(300, 'a');
  const std::string b(300, 'b');
  auto writer = [](const std::string& line) {
    for (int i = 0; i < 500; ++i) _dbg(line);
  };
  std::thread first(writer, a);
  std::thread second(writer, b);
  first.join();
  second.join();
  std::vector<std::string> lines = os.stdout_lines();
  ASSERT_EQ(lines.size(), 1000u);
  for (const auto& line : lines) EXPECT_TRUE(line == a || line == b) << line.substr(0, 40);
}

}  // namespace
}  // namespace kelvanor
