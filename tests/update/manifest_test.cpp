// The hash manifest on real folders: what is covered, in which order, and the file's exact
// bytes.
#include "update/manifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gmock/gmock.h>
#include <memory>

#include "base/json.h"
#include "manifest_document.h"
#include "scratch_folder_fixture.h"
#include "system_fixtures.h"
#include "update/manifest_job.h"
#include "update/manifest_state.h"
#include "update/update_run.h"
#include "update/version_tracking.h"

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
    ::testing::Values(
        CoverageCase{"main.exe", true}, CoverageCase{"Tool.DLL", true},
        CoverageCase{"bin/x.Exe", true}, CoverageCase{".exe", false}, CoverageCase{"..exe", false},
        CoverageCase{"a..exe", true}, CoverageCase{"GameLauncher.exe", false},
        CoverageCase{"version.txt.dll", false}, CoverageCase{"my_config.json.d/x.dll", false},
        CoverageCase{"Launcher.EXE", false}, CoverageCase{"update_hashes.json", false},
        CoverageCase{"Data/Local/Sub/a.bmd", true}, CoverageCase{"Data\\Local\\Sub\\a.bmd", true},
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

class Manifest : public testing::ScratchFolderTest {};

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
  EXPECT_EQ(std::count(walked.begin(), walked.end(), QDir::toNativeSeparators("Linked/hidden.dll")),
            0);
  EXPECT_EQ(
      std::count(walked.begin(), walked.end(), QDir::toNativeSeparators("outside/hidden.dll")), 1);
}

// Named like covered files, and read for ever if the walk took them.
struct NotAFileCase {
  const char* label;
  std::optional<std::string> (*make)();  // the reason when this system cannot make it
};

void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.label; }

class WalkSkips : public Manifest, public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(WalkSkips, WhatIsNoRegularFile) {
  write_file("main.exe", "a");
  QDir().mkpath("Data/Local");
  if (const auto why = GetParam().make()) GTEST_SKIP() << *why;
  save_update_hashes();
  const ManifestReading reading = read_manifest();
  ASSERT_EQ(reading.state, ManifestState::well_formed);
  std::vector<std::string> names;
  for (const ManifestEntry& entry : reading.entries) names.push_back(entry.path);
  EXPECT_THAT(names, ElementsAre("main.exe"));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, WalkSkips,
    ::testing::Values(NotAFileCase{"pipe",
                                   [] { return testing::make_fifo("Data/Local/pipe.bmd"); }},
                      NotAFileCase{"link_to_a_device",
                                   [] { return testing::make_link("/dev/zero", "zero.dll"); }}),
    [](const ::testing::TestParamInfo<NotAFileCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(Manifest, SavedFileHoldsTheDigestsOfTheCoveredFilesInWalkOrder) {
  write_file("main.exe", "a");
  write_file("Launcher/config.json", "{}");
  write_file("Data/Local/items.bmd", "");
  write_file("Data/Other/map.bmd", "m");
  write_file("notes.txt", "n");
  save_update_hashes();
  const ManifestReading reading = read_manifest();
  ASSERT_EQ(reading.state, ManifestState::well_formed);
  std::vector<std::string> names;
  for (const ManifestEntry& entry : reading.entries) names.push_back(entry.path);
  EXPECT_THAT(names, ElementsAre("main.exe", testing::native("Data/Local/items.bmd")));
  EXPECT_EQ(reading.digest_of("main.exe"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(reading.digest_of(testing::native("Data/Local/items.bmd")),
            "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(read_file("update_hashes.json"), json_file_text(testing::document_of(reading)));
}

TEST_F(Manifest, AfterAnUpdateTheFilesItWroteAreNotReadAgain) {
  write_file("main.exe", "a");
  write_file("tool.dll", "t");
  // the digest the extraction took of main.exe as it wrote it, unlike what it holds now
  auto update = std::make_shared<UpdateRun>();
  update->keep_written({{"main.exe",
                         {0x0e, 0xee, 0x96, 0x83, 0xe3, 0x42, 0x48, 0x26, 0xa8, 0x2d, 0xdb, 0xe2,
                          0x5e, 0xc2, 0xa7, 0x62}}});
  auto job = std::make_shared<ManifestJob>(GameFolder(), update);
  bool finished = false;
  QObject::connect(job.get(), &BackgroundJob::finished, [&] { finished = true; });
  BackgroundJob::start(job);
  ASSERT_TRUE(testing::wait_until([&] { return finished; }));
  const ManifestReading reading = read_manifest();
  ASSERT_EQ(reading.state, ManifestState::well_formed);
  EXPECT_EQ(reading.digest_of("main.exe"), "0eee9683e3424826a82ddbe25ec2a762");
  EXPECT_EQ(reading.digest_of("tool.dll"), "e358efa489f58062f10dd7316b65649e");
}

// The text is written in pieces: one of many pieces, with the digests of an update and
// those hashed here mixed, reads back whole, in walk order and in the house format.
TEST_F(Manifest, AManifestOfManyPiecesIsOneDocumentInTheHouseFormat) {
  KnownDigests known;
  for (int i = 0; i < 3000; ++i) {
    const QString path = QString("Data/Local/Part%1/f%2.bmd").arg(i / 500).arg(i);
    write_file(path, QByteArray::number(i));
    if (i % 2 == 0) {
      FileDigests::Digest digest{};
      digest.fill(static_cast<unsigned char>(i % 256));
      known.insert(QString::fromStdString(testing::native(path)), digest);
    }
  }
  save_update_hashes(GameFolder(), nullptr, known);
  const ManifestReading reading = read_manifest();
  ASSERT_EQ(reading.state, ManifestState::well_formed);
  ASSERT_EQ(reading.entries.size(), 3000u);
  EXPECT_GT(QFileInfo("update_hashes.json").size(), 3 * 64 * 1024);
  const auto digest_of = [&](int i) {
    return reading.digest_of(
        testing::native(QString("Data/Local/Part%1/f%2.bmd").arg(i / 500).arg(i)));
  };
  EXPECT_EQ(digest_of(0), std::string(32, '0'));
  EXPECT_EQ(digest_of(2998), "b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6");  // 2998 % 256 = 0xb6
  EXPECT_EQ(digest_of(2999),
            QCryptographicHash::hash("2999", QCryptographicHash::Md5).toHex().toStdString());
  EXPECT_EQ(read_file("update_hashes.json"), json_file_text(testing::document_of(reading)));
}

TEST_F(Manifest, AnEmptyInstallationGivesAnEmptyObject) {
  save_update_hashes();
  EXPECT_EQ(read_file("update_hashes.json"), "{}");
}

TEST_F(Manifest, AnUnreadableFileLeavesThePreviousManifestWhole) {
  write_file("update_hashes.json", R"({"main.exe": "old"})");
  write_file("main.exe", "a");
  const testing::UnreadableFile broken("broken.dll");
  EXPECT_THROW(save_update_hashes(), std::exception);
  EXPECT_EQ(read_file("update_hashes.json"), R"({"main.exe": "old"})");
}

TEST_F(Manifest, DigestIsStreamedAndMatchesTheWholeFile) {
  QByteArray big(3 * 1024 * 1024 + 17, '\0');
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  write_file("big.dll", big);
  EXPECT_EQ(calculate_md5("big.dll"),
            QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex());
  EXPECT_THROW(calculate_md5("absent.dll"), std::exception);
}

// A game folder other than the working one: the jobs read and write there alone, and the
// messages still name the files as the manifest does.
std::string md5_hex(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

class OtherGameFolder : public testing::ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    ASSERT_TRUE(game.isValid());
    write_file(game.filePath("main.exe"), "game");
    write_file(game.filePath("Data/Local/a.bmd"), "data");
    write_file("main.exe", "the working folder's");
  }

  QTemporaryDir game;
  const GameFolder game_folder{game.path()};
};

TEST_F(OtherGameFolder, TheManifestIsMadeAndVerifiedThere) {
  save_update_hashes(game_folder);
  EXPECT_FALSE(QFile::exists("update_hashes.json"));
  const ManifestReading reading = read_manifest(game_folder.manifest());
  ASSERT_EQ(reading.state, ManifestState::well_formed);
  EXPECT_EQ(testing::document_of(reading),
            (Json{{"main.exe", md5_hex("game")},
                  {testing::native("Data/Local/a.bmd"), md5_hex("data")}}));
  EXPECT_TRUE(verify_update_hashes(game_folder).ok);

  write_file(game.filePath("main.exe"), "changed");
  const ManifestVerdict verdict = verify_update_hashes(game_folder);
  EXPECT_EQ(verdict.text, "File modified:\nmain.exe");
}

TEST_F(OtherGameFolder, TheVersionIsReadAndWrittenThere) {
  write_file(game.filePath("Launcher/version.txt"), "1.2.0");
  EXPECT_EQ(get_local_client_version(game_folder), QString("1.2.0"));
  set_local_client_version("1.3", game_folder);
  EXPECT_EQ(read_file(game.filePath("Launcher/version.txt")), "1.3");
  EXPECT_FALSE(QFile::exists("Launcher/version.txt"));
}

}  // namespace
}  // namespace kelvanor
