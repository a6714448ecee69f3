// The manifest checked by FULL CHECK and START, in a window on a scratch game folder.
#include <gmock/gmock.h>

#include "base/json.h"
#include "check_and_launch_peer.h"
#include "launcher_fixture.h"
#include "system_fixtures.h"
#include "ui/check_and_launch.h"
#include "update/manifest.h"
#include "update/version_tracking.h"

namespace kelvanor {
namespace {

using ::testing::ElementsAre;

class Manifest : public testing::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    build();
  }
};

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

  EXPECT_EQ(should_show_full_check(PublishedVersion{{"client_version"}, Json("1.2.0")}),
            !c.error.empty());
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

}  // namespace
}  // namespace kelvanor
