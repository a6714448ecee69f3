// The launcher's own files through the system's backend, natively and under Wine: read
// only when regular and within the bound, replaced whole through a temporary of ours.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/own_files.h"

namespace kelvanor::platform {
namespace {

namespace fs = std::filesystem;

class OwnFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() /
        ("kelvanor-own-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const char* name) const { return (folder_ / name).u8string(); }
  void write(const char* name, const std::string& bytes) const {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }
  std::string read(const char* name) const {
    std::ifstream file(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // every entry of the folder but the given one
  std::vector<std::string> others_than(const char* name) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().filename() != name) names.push_back(entry.path().filename().u8string());
    }
    return names;
  }

  fs::path folder_;
};

TEST_F(OwnFiles, ReadsARegularFileWithinItsBoundAndNothingElse) {
  write("at_the_bound", "12345");
  write("past_the_bound", "123456");
  fs::create_directory(folder_ / "folder");
  struct Row {
    const char* name;
    FileReadOutcome outcome;
  };
  for (const Row& row : {Row{"at_the_bound", FileReadOutcome::read},
                         Row{"past_the_bound", FileReadOutcome::too_large},
                         Row{"nothing_here", FileReadOutcome::missing}}) {
    const FileRead got = read_regular_file(path(row.name), 5);
    EXPECT_EQ(got.outcome, row.outcome) << row.name;
  }
  EXPECT_EQ(read_regular_file(path("at_the_bound"), 5).bytes, "12345");
  EXPECT_EQ(read_regular_file(path("past_the_bound"), 5).size, 6u);
  // Windows opens no folder as a file at all; either way it is not read
  const FileRead folder = read_regular_file(path("folder"), 5);
  EXPECT_TRUE(folder.outcome == FileReadOutcome::not_regular ||
              folder.outcome == FileReadOutcome::failed);
}

TEST_F(OwnFiles, ReplacesAFileWholeAndLeavesNoTemporary) {
  write("config.json", "the old settings, longer than the new");
  ASSERT_TRUE(replace_file_contents(path("config.json"), "new"));
  EXPECT_EQ(read("config.json"), "new");
  ASSERT_TRUE(replace_file_contents(path("fresh.json"), "{}"));
  EXPECT_EQ(read("fresh.json"), "{}");
  fs::remove(folder_ / "fresh.json");
  EXPECT_EQ(others_than("config.json"), std::vector<std::string>{});
}

TEST_F(OwnFiles, AFailedReplacementNamesTheCauseAndLeavesNothing) {
  const Status status = replace_file_contents(path("no_folder/config.json"), "new");
  EXPECT_FALSE(status);
  EXPECT_FALSE(status.error.message.empty());
  EXPECT_EQ(others_than(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvanor::platform
