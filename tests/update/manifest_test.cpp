// The hash manifest on real folders: what is covered, in which order, the file's exact
// bytes, and every box of the verification before a start.
#include "update/manifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gmock/gmock.h>
#include <memory>

#include "base/json.h"
#include "check_and_launch_peer.h"
#include "launcher_fixture.h"
#include "system_fixtures.h"
#include "ui/check_and_launch.h"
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

struct VerifyCase {
  const char* name;
  std::optional<QByteArray> manifest;
  const char* title;            // "" when it passes
  const char* text;             // the box's whole text; {error} stands for the reader's words
  void (*arrange)() = nullptr;  // what the folder holds beyond main.exe and b.dll
};

class Verification : public Manifest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(Verification, GivesTheFirstFindingInOneBox) {
  write_file("main.exe", "a");  // 0cc175b9c0f1b6a831c399e269772661
  write_file("b.dll", "b");     // 92eb5ffee6ae2fec3ad71c777531578f
  const VerifyCase& c = GetParam();
  if (c.manifest) write_file("update_hashes.json", *c.manifest);
  if (c.arrange) c.arrange();
  if (IsSkipped()) return;  // this system cannot arrange the case
  const QByteArray before = read_file("update_hashes.json");
  const bool passed = testing::CheckAndLaunchPeer{feature<CheckAndLaunch>()}.verify_update_hashes();
  EXPECT_EQ(passed, *c.title == '\0');
  if (passed) {
    EXPECT_TRUE(boxes.shown.empty());
  } else {
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, "warning");
    EXPECT_TRUE(boxes.shown[0].had_parent);
    EXPECT_EQ(boxes.shown[0].title, c.title);
    QString text = QString::fromUtf8(c.text);
    if (text.contains("{error}")) {
      // the words are the file service's or the JSON reader's; the box must carry them whole
      const QString error = read_manifest().error;
      EXPECT_FALSE(error.isEmpty());
      text.replace("{error}", error);
    }
    EXPECT_EQ(boxes.shown[0].text, text);
  }
  EXPECT_EQ(read_file("update_hashes.json"), before);  // never repaired
}

void manifest_is_a_folder() { QDir().mkdir("update_hashes.json"); }
void pipe_in_the_folder() {
  if (const auto why = testing::make_fifo("pipe.dll")) GTEST_SKIP() << *why;
}
void link_to_a_device() {
  if (const auto why = testing::make_link("/dev/zero", "zero.dll")) GTEST_SKIP() << *why;
}

INSTANTIATE_TEST_SUITE_P(
    Findings, Verification,
    ::testing::Values(
        VerifyCase{"missing", std::nullopt, "Error", "update_hashes.json not found!"},
        VerifyCase{"unreadable", std::nullopt, "Error",
                   "Failed to read update_hashes.json:\n{error}\n\nPlease run FULL CHECK to "
                   "regenerate the file.",
                   manifest_is_a_folder},
        VerifyCase{"empty", QByteArray(" \r\n \n"), "Error",
                   "update_hashes.json is empty! Please run FULL CHECK first."},
        VerifyCase{"unparsable", QByteArray("{\"main.exe\""), "Error",
                   "update_hashes.json is corrupted!\n\nError: {error}\n\nPlease run FULL CHECK "
                   "to regenerate the file."},
        VerifyCase{"array", QByteArray("[1, 2]"), "Error",
                   "update_hashes.json is corrupted!\n\nError: {error}\n\nPlease run FULL CHECK "
                   "to regenerate the file."},
        VerifyCase{"string", QByteArray("\"x\""), "Error",
                   "update_hashes.json is corrupted!\n\nError: {error}\n\nPlease run FULL CHECK "
                   "to regenerate the file."},
        VerifyCase{"empty_object", QByteArray("{}"), "", ""},
        VerifyCase{
            "all_good",
            QByteArray(
                R"({"main.exe": "0cc175b9c0f1b6a831c399e269772661", "b.dll": "92eb5ffee6ae2fec3ad71c777531578f"})"),
            "", ""},
        VerifyCase{
            "missing_file",
            QByteArray(R"({"main.exe": "0cc175b9c0f1b6a831c399e269772661", "gone.dll": "x"})"),
            "Integrity Error", "Missing file:\ngone.dll"},
        VerifyCase{"first_of_two_changed", QByteArray(R"({"main.exe": "1", "b.dll": "2"})"),
                   "Integrity Error", "File modified:\nmain.exe"},
        VerifyCase{"upper_case_digest",
                   QByteArray(R"({"main.exe": "0CC175B9C0F1B6A831C399E269772661"})"),
                   "Integrity Error", "File modified:\nmain.exe"},
        VerifyCase{"value_not_text", QByteArray(R"({"main.exe": 5})"), "Integrity Error",
                   "File modified:\nmain.exe"},
        VerifyCase{"folder_listed", QByteArray(R"({"Launcher": "x"})"), "Integrity Error",
                   "Cannot read file:\nLauncher\n\nIt is not a regular file.",
                   [] { QDir().mkdir("Launcher"); }},
        // hashed for ever on the UI thread, before
        VerifyCase{
            "device_outside", QByteArray(R"({"/dev/zero": "x"})"), "Integrity Error",
            "Cannot read file:\n/dev/zero\n\nOnly files inside the game folder are verified."},
        VerifyCase{
            "pipe_inside",
            QByteArray(R"({"main.exe": "0cc175b9c0f1b6a831c399e269772661", "pipe.dll": "x"})"),
            "Integrity Error", "Cannot read file:\npipe.dll\n\nIt is not a regular file.",
            pipe_in_the_folder},
        VerifyCase{"link_to_a_device", QByteArray(R"({"zero.dll": "x"})"), "Integrity Error",
                   "Cannot read file:\nzero.dll\n\nIt is not a regular file.", link_to_a_device},
        VerifyCase{
            "absolute_file", QByteArray(R"({"/etc/passwd": "x"})"), "Integrity Error",
            "Cannot read file:\n/etc/passwd\n\nOnly files inside the game folder are verified."},
        VerifyCase{
            "parent_folder", QByteArray(R"({"Data/../../outside.dll": "x"})"), "Integrity Error",
            "Cannot read file:\nData/../../outside.dll\n\nOnly files inside the game folder are "
            "verified."},
        VerifyCase{"windows_drive", QByteArray(R"({"C:\\Windows\\x.dll": "x"})"), "Integrity Error",
                   "Cannot read file:\nC:\\Windows\\x.dll\n\nOnly files inside the game folder are "
                   "verified."},
        VerifyCase{
            "device_name", QByteArray(R"({"Data/NUL.dll": "x"})"), "Integrity Error",
            "Cannot read file:\nData/NUL.dll\n\nNUL.dll is a device name on Windows, not a file."},
        VerifyCase{"empty_name", QByteArray(R"({"": "x"})"), "Integrity Error",
                   "Cannot read file:\n\n\nOnly files inside the game folder are verified."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor

namespace kelvanor {
namespace {

// "main.exe" holding the value below the top-level object.
QByteArray manifest_with(const std::string& value) {
  return QByteArray::fromStdString("{\"main.exe\": " + value + "}");
}
std::string arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::string TOO_DEEP = "the document is nested deeper than 64 levels";
const std::string OVERFLOW = "[json.exception.out_of_range.406] number overflow parsing '";

struct HostileCase {
  const char* name;
  QByteArray manifest;
  std::string error;  // the reader's words; empty when the manifest is a well-formed object
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

// A damaged manifest stops neither FULL CHECK nor START: both see the corrupted file.
class HostileManifest : public Manifest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileManifest, IsTheCorruptedFileAtFullCheckAndAtStart) {
  const HostileCase& c = GetParam();
  write_file("main.exe", "a");
  write_file("update_hashes.json", c.manifest);
  write_file("Launcher/version.txt", "1.2.0");
  os.clear_record();

  EXPECT_EQ(should_show_full_check(Json{{"client_version", "1.2.0"}}), !c.error.empty());
  std::vector<std::string> lines;
  for (const std::string& line : os.stdout_lines()) {
    if (line.rfind("[VERSION] update_hashes.json", 0) == 0) lines.push_back(line);
  }
  if (c.error.empty()) {
    EXPECT_THAT(lines, ::testing::IsEmpty());
  } else {
    EXPECT_THAT(
        lines,
        ElementsAre("[VERSION] update_hashes.json is corrupted - forcing FULL CHECK: " + c.error));
  }

  EXPECT_FALSE(testing::CheckAndLaunchPeer{feature<CheckAndLaunch>()}.verify_update_hashes());
  ASSERT_EQ(boxes.shown.size(), 1u);
  if (c.error.empty()) {
    EXPECT_EQ(boxes.shown[0].title, "Integrity Error");
    EXPECT_EQ(boxes.shown[0].text, "File modified:\nmain.exe");
  } else {
    EXPECT_EQ(boxes.shown[0].title, "Error");
    EXPECT_EQ(boxes.shown[0].text.toStdString(),
              "update_hashes.json is corrupted!\n\nError: " + c.error +
                  "\n\nPlease run FULL CHECK to regenerate the file.");
  }
  EXPECT_EQ(read_file("update_hashes.json"), c.manifest);
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, HostileManifest,
    ::testing::Values(
        HostileCase{"number_overflow", manifest_with("1e400"), OVERFLOW + "1e400'"},
        HostileCase{"negative_overflow", manifest_with("-1e999"), OVERFLOW + "-1e999'"},
        HostileCase{"integer_of_400_digits", manifest_with(std::string(400, '9')),
                    OVERFLOW + std::string(300 - OVERFLOW.size(), '9') + "..."},
        HostileCase{"nested_100000_deep", manifest_with(arrays(100000)), TOO_DEEP},
        HostileCase{"nested_past_the_bound", manifest_with(arrays(64)), TOO_DEEP},
        HostileCase{"nested_to_the_bound", manifest_with(arrays(63)), ""},
        HostileCase{
            "trailing_garbage", manifest_with("\"x\"") + " }",
            "[json.exception.parse_error.101] parse error at line 1, column 19: syntax error while "
            "parsing value - unexpected '}'; expected end of input"}),
    [](const auto& info) { return std::string(info.param.name); });

// A game folder other than the working one: the jobs read and write there alone, and the
// messages still name the files as the manifest does.
std::string md5_hex(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

class OtherGameFolder : public testing::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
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
            (Json{{"main.exe", md5_hex("game")}, {"Data/Local/a.bmd", md5_hex("data")}}));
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
