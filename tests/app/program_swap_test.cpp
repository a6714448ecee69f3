// The launcher's own replacement on disk, natively and under Wine: the new file takes the
// program's name, the old one waits beside it for the next start, and whatever stands in
// the way leaves the program as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/program_swap.h"

namespace kelvanor {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class ProgramSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() /
        ("kelvanor-swap-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    write(program(), "running 1.0.0");
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path program() const { return folder_ / "Launcher.exe"; }
  fs::path old() const { return folder_ / "Launcher.exe.old"; }
  fs::path fresh() const { return folder_ / "Launcher.exe.new"; }
  std::string path(const fs::path& file) const { return file.u8string(); }

  fs::path folder_;
};

TEST_F(ProgramSwap, TheNewFileTakesTheNameAndTheOldWaitsBesideIt) {
  struct Row {
    const char* earlier_old;  // what an earlier swap left, or nothing
  };
  for (const Row& row : {Row{nullptr}, Row{"running 0.9.0"}}) {
    SCOPED_TRACE(row.earlier_old ? row.earlier_old : "no earlier old file");
    write(program(), "running 1.0.0");
    if (row.earlier_old) write(old(), row.earlier_old);
    write(fresh(), "published 1.0.1");

    const platform::Status swapped = swap_program(path(program()), path(fresh()));

    ASSERT_TRUE(swapped.ok) << swapped.error.message;
    EXPECT_EQ(read(program()), "published 1.0.1");
    EXPECT_EQ(read(old()), "running 1.0.0");
    EXPECT_FALSE(fs::exists(fresh()));

    const platform::Status removed = remove_old_program(path(program()));
    EXPECT_TRUE(removed.ok) << removed.error.message;
    EXPECT_FALSE(fs::exists(old()));
    EXPECT_EQ(read(program()), "published 1.0.1");
  }
}

TEST_F(ProgramSwap, WhatStandsInTheWayLeavesTheProgramAsItWas) {
  struct Row {
    const char* name;
    bool fresh_is_folder;
    bool old_is_folder;
  };
  for (const Row& row :
       {Row{"no new file", false, false}, Row{"the new file is a folder", true, false},
        Row{"a folder under the old name", false, true}}) {
    SCOPED_TRACE(row.name);
    fs::remove_all(fresh());
    fs::remove_all(old());
    if (row.fresh_is_folder) {
      fs::create_directories(fresh() / "inside");
    } else if (row.old_is_folder) {
      write(fresh(), "published 1.0.1");
    }
    if (row.old_is_folder) fs::create_directories(old() / "inside");

    const platform::Status swapped = swap_program(path(program()), path(fresh()));

    EXPECT_FALSE(swapped.ok);
    EXPECT_FALSE(swapped.error.message.empty());
    EXPECT_EQ(read(program()), "running 1.0.0");
    if (row.old_is_folder) {
      EXPECT_TRUE(fs::is_directory(old() / "inside"));
      EXPECT_EQ(read(fresh()), "published 1.0.1");
    }
  }
}

TEST_F(ProgramSwap, TheNextStartRemovesOnlyAFileOrALink) {
  EXPECT_TRUE(remove_old_program(path(program())).ok) << "nothing there is no failure";
  fs::create_directories(old() / "inside");
  EXPECT_FALSE(remove_old_program(path(program())).ok);
  EXPECT_TRUE(fs::is_directory(old() / "inside"));
}

}  // namespace
}  // namespace kelvanor
