// The flush of a placed file and the append to a partial download through the system's
// backend, natively and under Wine: a regular file is taken, and what is no regular file of
// one name is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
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

// The resume of a download appends to the file that stands under the name when it opens,
// which another account may have swapped for something else.
TEST(OpenToAppend, ARegularFileOfOneNameIsOpenedAndNothingElseIs) {
  const fs::path folder =
      fs::temp_directory_path() /
      ("kelvanor-append-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(folder);
  fs::create_directories(folder / "folder");
  std::ofstream(folder / "update.zip", std::ios::binary) << "partial";
  std::ofstream(folder / "system.dll", std::ios::binary) << "system";
  std::optional<std::string> no_hard_link;
  try {
    fs::create_hard_link(folder / "system.dll", folder / "linked.zip");
  } catch (const fs::filesystem_error& error) {
    no_hard_link = error.what();
  }
  struct Row {
    const char* name;
    bool opened;
  };
  for (const Row& row : {Row{"update.zip", true}, Row{"folder", false}, Row{"missing.zip", false},
                         Row{"linked.zip", false}}) {
    if (no_hard_link && std::string(row.name) == "linked.zip") continue;
    const AppendResult result = open_to_append((folder / row.name).u8string());
    EXPECT_EQ(result.status.ok, row.opened) << row.name << ": " << result.status.error.message;
    if (result.status.ok) {
      EXPECT_EQ(result.size, 7) << row.name;
      close_descriptor(result.descriptor);
    } else {
      EXPECT_FALSE(result.status.error.message.empty()) << row.name;
    }
  }
  fs::remove_all(folder);
  if (no_hard_link) GTEST_SKIP() << "no hard link here: " << *no_hard_link;
}

}  // namespace
}  // namespace kelvanor::platform
