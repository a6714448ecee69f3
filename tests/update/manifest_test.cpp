// The hash manifest on real folders: what is covered, in which order, the file's exact
// bytes, and every box of the verification before a start.
#include "update/manifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gmock/gmock.h>

#include "launcher_fixture.h"
#include "settings/json_file.h"
#include "system_fixtures.h"
#include "update/manifest_state.h"

namespace kelvanor {
namespace {

using ::testing::ElementsAre;

struct CoverageCase {
  const char* path;
  bool covered;
};

class Coverage : public ::testing::TestWithParam<CoverageCase> {};

TEST_P(Coverage, ExecutablesAndProtectedDataOnly) {
  EXPECT_EQ(is_covered_file(GetParam().path), GetParam().covered) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Coverage,
    ::testing::Values(CoverageCase{"main.exe", true}, CoverageCase{"Tool.DLL", true},
                      CoverageCase{"bin/x.Exe", true}, CoverageCase{".exe", false},
                      CoverageCase{"..exe", false}, CoverageCase{"a..exe", true},
                      CoverageCase{"GameLauncher.exe", false}, CoverageCase{"version.txt.dll", false},
                      CoverageCase{"my_config.json.d/x.dll", false},
                      CoverageCase{"Launcher.EXE", false}, CoverageCase{"update_hashes.json", false},
                      CoverageCase{"Data/Local/Sub/a.bmd", true},
                      CoverageCase{"Data\\Local\\Sub\\a.bmd", true},
                      CoverageCase{"data/local/a.bmd", false}, CoverageCase{"Data/Other/a.bmd", false},
                      CoverageCase{"Data/Local/a.BMD", true}, CoverageCase{"readme.txt", false},
                      CoverageCase{"dll", false}));

TEST(JsonFileText, IsTheHouseFormatByteForByte) {
  EXPECT_EQ(json_file_text(Json::object()), "{}");
  Json manifest = Json::object();
  manifest["main.exe"] = "0cc175b9c0f1b6a831c399e269772661";
  manifest[u8"Data/Ünï\U0001F409.dll"] = "x";
  manifest["quote\"back\\slash"] = "y";
  EXPECT_EQ(json_file_text(manifest),
            QByteArray("{\r\n  \"main.exe\": \"0cc175b9c0f1b6a831c399e269772661\",\r\n"
                       "  \"Data/\\u00dcn\\u00ef\\ud83d\\udc09.dll\": \"x\",\r\n"
                       "  \"quote\\\"back\\\\slash\": \"y\"\r\n}"));
}

class Manifest : public testing::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    build();
  }
};

TEST_F(Manifest, WalkGivesFilesBeforeSubfolders) {
  write_file("b.dll", "b");
  write_file("Data/Local/x.bmd", "x");
  write_file("Data/top.dll", "t");
  write_file("Bin/tool.exe", "e");
  std::vector<QString> walked = walk_files(QDir::currentPath());
  // every file of a folder comes before the first file of any of its subfolders
  auto position = [&](const QString& path) {
    return std::find(walked.begin(), walked.end(), QDir::toNativeSeparators(path)) - walked.begin();
  };
  EXPECT_LT(position("b.dll"), position("Data/top.dll"));
  EXPECT_LT(position("Data/top.dll"), position("Data/Local/x.bmd"));
  EXPECT_LT(position("Data/Local/x.bmd"), static_cast<long>(walked.size()));
}

TEST_F(Manifest, WalkDoesNotEnterLinkedFolders) {
  QDir().mkdir("outside");
  write_file("outside/hidden.dll", "h");
  if (const auto why = testing::make_link("outside", "Linked")) GTEST_SKIP() << *why;
  std::vector<QString> walked = walk_files(QDir::currentPath());
  EXPECT_EQ(std::count(walked.begin(), walked.end(), QDir::toNativeSeparators("Linked/hidden.dll")), 0);
  EXPECT_EQ(std::count(walked.begin(), walked.end(), QDir::toNativeSeparators("outside/hidden.dll")), 1);
}

TEST_F(Manifest, SavedFileHoldsTheDigestsOfTheCoveredFilesInWalkOrder) {
  write_file("main.exe", "a");
  write_file("Launcher/config.json", "{}");
  write_file("Data/Local/items.bmd", "");
  write_file("Data/Other/map.bmd", "m");
  write_file("notes.txt", "n");
  Launcher::save_update_hashes();
  const ManifestReading reading = read_manifest();
  ASSERT_EQ(reading.state, ManifestState::well_formed);
  std::vector<std::string> names;
  for (const auto& [name, value] : reading.document.items()) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("main.exe", testing::native("Data/Local/items.bmd")));
  EXPECT_EQ(reading.document["main.exe"], "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(reading.document[testing::native("Data/Local/items.bmd")], "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(read_file("update_hashes.json"), json_file_text(reading.document));
}

TEST_F(Manifest, AnEmptyInstallationGivesAnEmptyObject) {
  Launcher::save_update_hashes();
  EXPECT_EQ(read_file("update_hashes.json"), "{}");
}

TEST_F(Manifest, AnUnreadableFileLeavesThePreviousManifestWhole) {
  write_file("update_hashes.json", R"({"main.exe": "old"})");
  write_file("main.exe", "a");
  const testing::UnreadableFile broken("broken.dll");
  EXPECT_THROW(Launcher::save_update_hashes(), std::exception);
  EXPECT_EQ(read_file("update_hashes.json"), R"({"main.exe": "old"})");
}

TEST_F(Manifest, DigestIsStreamedAndMatchesTheWholeFile) {
  QByteArray big(3 * 1024 * 1024 + 17, '\0');
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  write_file("big.dll", big);
  EXPECT_EQ(Launcher::calculate_md5("big.dll"),
            QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex());
  EXPECT_THROW(Launcher::calculate_md5("absent.dll"), std::exception);
}

struct VerifyCase {
  const char* name;
  std::optional<QByteArray> manifest;
  const char* title;  // "" when it passes
  const char* text;   // a prefix of the box's text
};

class Verification : public Manifest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(Verification, GivesTheFirstFindingInOneBox) {
  write_file("main.exe", "a");  // 0cc175b9c0f1b6a831c399e269772661
  write_file("b.dll", "b");     // 92eb5ffee6ae2fec3ad71c777531578f
  const VerifyCase& c = GetParam();
  if (c.manifest) write_file("update_hashes.json", *c.manifest);
  if (std::string(c.name) == "unreadable") QDir().mkdir("update_hashes.json");
  const QByteArray before = read_file("update_hashes.json");
  const bool passed = window->verify_update_hashes();
  EXPECT_EQ(passed, *c.title == '\0');
  if (passed) {
    EXPECT_TRUE(boxes.shown.empty());
  } else {
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, "warning");
    EXPECT_TRUE(boxes.shown[0].had_parent);
    EXPECT_EQ(boxes.shown[0].title, c.title);
    EXPECT_THAT(boxes.shown[0].text.toStdString(), ::testing::StartsWith(c.text));
  }
  EXPECT_EQ(read_file("update_hashes.json"), before);  // never repaired
}


INSTANTIATE_TEST_SUITE_P(
    Findings, Verification,
    ::testing::Values(
        VerifyCase{"missing", std::nullopt, "Error", "update_hashes.json not found!"},
        VerifyCase{"unreadable", std::nullopt, "Error", "Failed to read update_hashes.json:\n"},
        VerifyCase{"empty", QByteArray(" \r\n \n"), "Error",
                   "update_hashes.json is empty! Please run FULL CHECK first."},
        VerifyCase{"unparsable", QByteArray("{\"main.exe\""), "Error",
                   "update_hashes.json is corrupted!\n\nError: "},
        VerifyCase{"array", QByteArray("[1, 2]"), "Error", "update_hashes.json is corrupted!\n\nError: "},
        VerifyCase{"string", QByteArray("\"x\""), "Error", "update_hashes.json is corrupted!\n\nError: "},
        VerifyCase{"empty_object", QByteArray("{}"), "", ""},
        VerifyCase{"all_good", QByteArray(R"({"main.exe": "0cc175b9c0f1b6a831c399e269772661", "b.dll": "92eb5ffee6ae2fec3ad71c777531578f"})"), "", ""},
        VerifyCase{"missing_file", QByteArray(R"({"main.exe": "0cc175b9c0f1b6a831c399e269772661", "gone.dll": "x"})"),
                   "Integrity Error", "Missing file:\ngone.dll"},
        VerifyCase{"first_of_two_changed", QByteArray(R"({"main.exe": "1", "b.dll": "2"})"),
                   "Integrity Error", "File modified:\nmain.exe"},
        VerifyCase{"upper_case_digest", QByteArray(R"({"main.exe": "0CC175B9C0F1B6A831C399E269772661"})"),
                   "Integrity Error", "File modified:\nmain.exe"},
        VerifyCase{"value_not_text", QByteArray(R"({"main.exe": 5})"), "Integrity Error",
                   "File modified:\nmain.exe"},
        VerifyCase{"folder_listed", QByteArray(R"({"Launcher": "x"})"), "Integrity Error",
                   "Cannot read file:\nLauncher"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor
