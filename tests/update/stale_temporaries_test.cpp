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
    ::testing::Values(Leftover{"manifest_temporary", "update_hashes.json.iEqlBN", Kind::file,
                               "[UPDATE] Removed the temporary file update_hashes.json.iEqlBN left "
                               "by an interrupted write"},
                      Leftover{"settings_temporary", "Launcher/config.json.AbCdEf", Kind::file,
                               "[CONFIG] Removed the temporary file Launcher/config.json.AbCdEf "
                               "left by an interrupted write"},
                      Leftover{"version_temporary", "Launcher/version.txt.qWeRtY", Kind::file,
                               "[VERSION] Removed the temporary file Launcher/version.txt.qWeRtY "
                               "left by an interrupted write"},
                      Leftover{"lower_case_copy", "Launcher/config.json.backup", Kind::file, ""},
                      Leftover{"upper_case_copy", "Launcher/config.json.BACKUP", Kind::file, ""},
                      Leftover{"capitalised_copy", "Launcher/version.txt.Backup", Kind::file, ""},
                      Leftover{"five_letters", "update_hashes.json.AbCdE", Kind::file, ""},
                      Leftover{"seven_letters", "update_hashes.json.AbCdEfG", Kind::file, ""},
                      Leftover{"digit_inside", "update_hashes.json.AbC1Ef", Kind::file, ""},
                      Leftover{"name_in_another_case", "Update_Hashes.json.AbCdEf", Kind::file, ""},
                      Leftover{"another_folder", "Data/update_hashes.json.AbCdEf", Kind::file, ""},
                      Leftover{"manifest_name_in_the_launcher_folder",
                               "Launcher/update_hashes.json.AbCdEf", Kind::file, ""},
                      Leftover{"a_file_we_never_write", "Launcher/news.txt.AbCdEf", Kind::file, ""},
                      Leftover{"folder", "update_hashes.json.AbCdEf", Kind::folder, ""},
                      Leftover{"link", "Launcher/version.txt.AbCdEf", Kind::link, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor
