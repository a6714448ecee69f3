// The flush of a placed file through the system's backend, natively and under Wine: a
// regular file reaches the disk, and what is no regular file is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_system.h"

namespace kelvanor::platform {
namespace {

namespace fs = std::filesystem;

TEST(FlushFile, ARegularFileReachesTheDiskAndNothingElseIsTaken) {
  const fs::path folder =
      fs::temp_directory_path() /
      ("kelvanor-flush-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(folder);
  fs::create_directories(folder / "folder");
  std::ofstream(folder / "file.bmd", std::ios::binary) << "placed";
  struct Row {
    const char* name;
    bool flushed;
  };
  for (const Row& row : {Row{"file.bmd", true}, Row{"folder", false}, Row{"missing.bmd", false}}) {
    const Status status = flush_file((folder / row.name).u8string());
    EXPECT_EQ(status.ok, row.flushed) << row.name << ": " << status.error.message;
    if (!row.flushed) {
      EXPECT_FALSE(status.error.message.empty()) << row.name;
    }
  }
  std::ifstream file(folder / "file.bmd", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "placed");
  file.close();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kelvanor::platform
