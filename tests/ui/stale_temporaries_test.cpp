// A launcher ended in the middle of a write leaves the temporary of that write beside the
// file; the next start removes exactly those and nothing a player put there.
#include <QDir>
#include <QFileInfo>
#include <gmock/gmock.h>

#include "launcher_fixture.h"
#include "system_fixtures.h"

namespace kelvanor {
namespace {

enum class Kind { file, folder, link };

struct Leftover {
  const char* name;
  const char* path;
  Kind kind;
  const char* line;  // the line of its removal; empty when it stays
};

void PrintTo(const Leftover& c, std::ostream* out) { *out << c.name; }

class StaleTemporaries : public testing::LauncherTest,
                         public ::testing::WithParamInterface<Leftover> {};

TEST_P(StaleTemporaries, OnlyOurOwnAreRemovedAtStart) {
  const Leftover& c = GetParam();
  write_file("Launcher/config.json", R"({"lang": "EN"})");
  write_file("Launcher/version.txt", "1.2.0");
  write_file("update_hashes.json", "{}");
  write_file("outside.txt", "the player's");
  switch (c.kind) {
    case Kind::file:
      write_file(c.path, "{\"last_res");  // a write cut short
      break;
    case Kind::folder:
      ASSERT_TRUE(QDir().mkpath(c.path));
      break;
    case Kind::link:
      if (const auto why = testing::make_link("../outside.txt", c.path)) GTEST_SKIP() << *why;
      break;
  }

  build();

  const bool removed = *c.line != '\0';
  EXPECT_EQ(QFileInfo(c.path).exists() || QFileInfo(c.path).isSymLink(), !removed);
  if (removed) {
    EXPECT_THAT(os.stdout_lines(), ::testing::Contains(std::string(c.line)));
  } else {
    for (const std::string& line : os.stdout_lines()) {
      EXPECT_EQ(line.find("temporary file"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(read_file("Launcher/config.json"), R"({"lang": "EN"})");
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.2.0");
  EXPECT_EQ(read_file("update_hashes.json"), "{}");
  EXPECT_EQ(read_file("outside.txt"), "the player's");
}

INSTANTIATE_TEST_SUITE_P(
    Names, StaleTemporaries,
    ::testing::Values(
        Leftover{"manifest_temporary", "update_hashes.json.kelvanor-tmp-iEqlBN", Kind::file,
                 "[UPDATE] Removed the temporary file update_hashes.json.kelvanor-tmp-iEqlBN "
                 "left by an interrupted write"},
        Leftover{"settings_temporary", "Launcher/config.json.kelvanor-tmp-abcdef", Kind::file,
                 "[CONFIG] Removed the temporary file Launcher/config.json.kelvanor-tmp-abcdef "
                 "left by an interrupted write"},
        Leftover{"version_temporary", "Launcher/version.txt.kelvanor-tmp-Q1W2E3", Kind::file,
                 "[VERSION] Removed the temporary file Launcher/version.txt.kelvanor-tmp-Q1W2E3 "
                 "left by an interrupted write"},
        Leftover{"download_state_temporary", "update.zip.state.kelvanor-tmp-zX9yW8", Kind::file,
                 "[UPDATE] Removed the temporary file update.zip.state.kelvanor-tmp-zX9yW8 "
                 "left by an interrupted write"},
        // the local zip of a repair that was ended halfway
        Leftover{"repair_package", "update.zip.kelvanor-tmp-Rp4Ir7", Kind::file,
                 "[UPDATE] Removed the temporary file update.zip.kelvanor-tmp-Rp4Ir7 "
                 "left by an interrupted write"},
        // six letters with a capital inside, as a player's own copy may be named
        Leftover{"players_copy", "Launcher/config.json.MyCopy", Kind::file, ""},
        Leftover{"players_old_settings", "Launcher/config.json.OldCfg", Kind::file, ""},
        Leftover{"players_manifest_copy", "update_hashes.json.iEqlBN", Kind::file, ""},
        Leftover{"lower_case_copy", "Launcher/config.json.backup", Kind::file, ""},
        Leftover{"upper_case_copy", "Launcher/config.json.BACKUP", Kind::file, ""},
        Leftover{"capitalised_copy", "Launcher/version.txt.Backup", Kind::file, ""},
        Leftover{"five_characters", "update_hashes.json.kelvanor-tmp-AbCdE", Kind::file, ""},
        Leftover{"seven_characters", "update_hashes.json.kelvanor-tmp-AbCdEfG", Kind::file, ""},
        Leftover{"punctuation_inside", "update_hashes.json.kelvanor-tmp-AbC-Ef", Kind::file, ""},
        Leftover{"marker_in_another_case", "update_hashes.json.Kelvanor-Tmp-AbCdEf", Kind::file,
                 ""},
        Leftover{"name_in_another_case", "Update_Hashes.json.kelvanor-tmp-AbCdEf", Kind::file, ""},
        Leftover{"another_folder", "Data/update_hashes.json.kelvanor-tmp-AbCdEf", Kind::file, ""},
        Leftover{"manifest_name_in_the_launcher_folder",
                 "Launcher/update_hashes.json.kelvanor-tmp-AbCdEf", Kind::file, ""},
        Leftover{"a_file_we_never_write", "Launcher/news.txt.kelvanor-tmp-AbCdEf", Kind::file, ""},
        Leftover{"folder", "update_hashes.json.kelvanor-tmp-AbCdEf", Kind::folder, ""},
        Leftover{"link", "Launcher/version.txt.kelvanor-tmp-AbCdEf", Kind::link, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class StagingAtStart : public testing::LauncherTest {};

TEST_F(StagingAtStart, WhatAClosedLauncherLeftGoesAtTheNextStart) {
  // the process ended in the middle of an extraction: its staging folder, unlocked
  write_file(".kelvanor-staging-k3m9p2/.kelvanor-staging.lock", "");
  write_file(".kelvanor-staging-k3m9p2/0/AbCdEf", "an unpacked member");
  write_file(".update-backup/save.dat", "the player's");
  build();
  EXPECT_FALSE(QFileInfo::exists(".kelvanor-staging-k3m9p2"));
  EXPECT_THAT(os.stdout_lines(),
              ::testing::Contains("[UPDATE] Removed the staging folder .kelvanor-staging-k3m9p2 "
                                  "left by an interrupted update"));
  EXPECT_EQ(read_file(".update-backup/save.dat"), "the player's");
}

}  // namespace
}  // namespace kelvanor
