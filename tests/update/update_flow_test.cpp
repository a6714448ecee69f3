// FULL CHECK to START end to end: a game folder, the HTTPS test server serving an
// update package built at test time, and the window.
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <gmock/gmock.h>

#include "host_programs.h"
#include "served_launcher_fixture.h"
#include "system_fixtures.h"
#include "settings/json_file.h"
#include "ui/faces.h"
#include "update/manifest_state.h"

namespace kelvanor {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::wait_until;

// Builds a zip with python's zipfile: members in order, each [name, text or null for a
// folder]; the member named by `damaged` is stored and has one data byte flipped.
QByteArray make_zip(const nlohmann::ordered_json& members, const std::string& damaged = "") {
  const char* script = R"(
import io, json, sys, zipfile
spec = json.loads(sys.argv[1])
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w") as archive:
    for name, text in spec["members"]:
        if text is None:
            archive.writestr(zipfile.ZipInfo(name), b"")
        else:
            method = zipfile.ZIP_STORED if name == spec["damaged"] else zipfile.ZIP_DEFLATED
            archive.writestr(name, text.encode(), compress_type=method)
data = bytearray(buffer.getvalue())
if spec["damaged"]:
    text = dict((n, t) for n, t in spec["members"])[spec["damaged"]].encode()
    at = data.index(text)
    data[at] ^= 0x20
sys.stdout.buffer.write(bytes(data))
)";
  QProcess python;
  const nlohmann::ordered_json spec = {{"members", members}, {"damaged", damaged}};
  testing::start_host_program(python, "python3", {"-c", script, QString::fromStdString(spec.dump())});
  python.waitForFinished(20000);
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  return python.readAllStandardOutput();
}

using Members = std::vector<std::pair<std::string, std::optional<std::string>>>;

nlohmann::ordered_json members(const Members& list) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& [name, text] : list) {
    array.push_back(nlohmann::ordered_json::array(
        {name, text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json()}));
  }
  return array;
}

const nlohmann::ordered_json PACKAGE = members({
    {"main.exe", "new main program"},
    {"Launcher.exe", "a launcher that must not replace the running one"},
    {"Launcher/config.json", R"({"lang": "RU"})"},
    {"Data/", std::nullopt},
    {"Data/Local/items.bmd", "new items table"},
    {"render.dll", std::string(20000, 'r')}});

class UpdateFlow : public testing::ServedLauncherTest {
 protected:
  void SetUp() override {
    ServedLauncherTest::SetUp();
    server->route({{"path", "/config.json"}, {"body", R"({"client_version": "1.1"})"}});
    write_file("main.exe", "old main program");
    write_file("Launcher.exe", "the running launcher");
    write_file("Launcher/config.json", R"({"lang": "BG"})");
    write_file("Data/Local/items.bmd", "old items table");
    write_file("Launcher/version.txt", "1.0");
    build();
    QObject::connect(window->progress, &QProgressBar::valueChanged,
                     [this](int value) { values.push_back(value); });
  }

  void serve_package(const QByteArray& zip, nlohmann::ordered_json extra = nlohmann::ordered_json::object()) {
    extra["path"] = "/update/update.zip";
    extra["body_b64"] = zip.toBase64().toStdString();
    extra["chunk_size"] = 4096;
    extra["chunk_delay"] = 0.01;
    server->route(extra);
  }

  void full_check() {
    emit window->full_check->clicked();
    ASSERT_TRUE(wait_until([&] { return window->full_check->isEnabled(); }, 15000));
  }

  std::vector<int> values;
};

TEST_F(UpdateFlow, FullCheckDownloadsUnpacksHashesStoresTheVersionAndOffersStart) {
  const QByteArray zip = make_zip(PACKAGE);
  serve_package(zip);
  full_check();

  EXPECT_EQ(window->full_check->text(), "START");
  EXPECT_EQ(window->progress->format(), "Ready to launch");
  EXPECT_EQ(window->progress->styleSheet(), faces::PROGRESS_WORKING);
  // percentages of the download, then one step per kept member: 4 of them
  ASSERT_GE(values.size(), 5u);
  const auto extraction = std::find(values.begin(), values.end(), 25);
  ASSERT_NE(extraction, values.end());
  EXPECT_TRUE(std::is_sorted(values.begin(), extraction));
  EXPECT_EQ(*(extraction - 1), 100);
  EXPECT_THAT(std::vector<int>(extraction, values.end()), ElementsAre(25, 50, 75, 100));

  EXPECT_EQ(read_file("main.exe"), "new main program");
  EXPECT_EQ(read_file("Data/Local/items.bmd"), "new items table");
  EXPECT_EQ(read_file("Launcher.exe"), "the running launcher");
  EXPECT_EQ(read_file("Launcher/config.json"), R"({"lang": "BG"})");
  EXPECT_FALSE(QFile::exists("update.zip"));
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.1");
  EXPECT_THAT(os.stdout_lines(),
              Contains("[UPDATE] Found 2 file(s) to skip (Launcher.exe, config.json, etc.)"));

  const ManifestReading manifest = read_manifest();
  ASSERT_EQ(manifest.state, ManifestState::well_formed);
  EXPECT_EQ(manifest.document.size(), 3u);
  EXPECT_EQ(manifest.document["main.exe"], "0eee9683e3424826a82ddbe25ec2a762");
  EXPECT_EQ(manifest.document[testing::native("Data/Local/items.bmd")], "0db1bcc37ea5a9e34194df1fea630b92");
  EXPECT_TRUE(manifest.document.contains("render.dll"));
  EXPECT_EQ(read_file("update_hashes.json"), json_file_text(manifest.document));

  // the client is now what the host publishes: the next check goes straight to START
  EXPECT_TRUE(window->verify_update_hashes());
}

TEST_F(UpdateFlow, ABodyCutOffHalfwayShowsTheErrorAndChangesNoGameFile) {
  const QByteArray zip = make_zip(PACKAGE);
  serve_package(zip, {{"reset_after_bytes", zip.size() / 2}});
  full_check();

  EXPECT_EQ(window->full_check->text(), "WAIT");
  EXPECT_EQ(window->full_check->styleSheet(), faces::BUTTON_GREY);
  EXPECT_THAT(window->progress->format().toStdString(), StartsWith("Error: "));
  EXPECT_EQ(window->progress->styleSheet(), faces::PROGRESS_ERROR);
  EXPECT_EQ(window->progress->value(), 100);
  EXPECT_TRUE(QFile::exists("update.zip"));
  EXPECT_EQ(read_file("main.exe"), "old main program");
  EXPECT_EQ(read_file("Data/Local/items.bmd"), "old items table");
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.0");
  EXPECT_FALSE(QFile::exists("update_hashes.json"));
}

TEST_F(UpdateFlow, ADamagedMemberLeavesItsPreviousFileWhole) {
  serve_package(make_zip(PACKAGE, "Data/Local/items.bmd"));
  full_check();

  EXPECT_EQ(window->full_check->text(), "WAIT");
  EXPECT_THAT(window->progress->format().toStdString(), StartsWith("Error: "));
  EXPECT_EQ(read_file("Data/Local/items.bmd"), "old items table");
  EXPECT_EQ(read_file("main.exe"), "new main program");  // extracted before the damage
  EXPECT_TRUE(QFile::exists("update.zip"));
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.0");
}

TEST_F(UpdateFlow, EveryNonOkStatusIsFileNotFound) {
  for (int status : {404, 403, 500}) {
    server->route({{"path", "/update/update.zip"}, {"status", status}, {"body", "no"}});
    full_check();
    EXPECT_EQ(window->progress->format(), QString("Error: File not found (HTTP %1)").arg(status));
  }
}

TEST_F(UpdateFlow, WithoutALengthTheBarStaysAtZeroUntilTheExtraction) {
  if (const auto why = testing::no_body_ended_by_the_close()) GTEST_SKIP() << *why;
  serve_package(make_zip(PACKAGE), {{"content_length", nullptr}});
  full_check();
  EXPECT_EQ(window->full_check->text(), "START") << window->progress->format().toStdString();
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.front(), 25);  // the download never moved the bar
}

TEST_F(UpdateFlow, ALengthThatIsNotAWholeNumberIsAFailure) {
  serve_package(make_zip(PACKAGE), {{"content_length", "12abc"}});
  full_check();
  EXPECT_THAT(window->progress->format().toStdString(), StartsWith("Error: "));
  EXPECT_EQ(read_file("main.exe"), "old main program");
}

TEST_F(UpdateFlow, APackageOfSkippedMembersOnlyIsDeletedAndCompletes) {
  serve_package(make_zip(members({{"Launcher.exe", "x"}, {"Launcher/config.json", "{}"}})));
  full_check();
  EXPECT_EQ(window->full_check->text(), "START");
  EXPECT_TRUE(values.empty() || *std::max_element(values.begin(), values.end()) == 100);
  EXPECT_FALSE(QFile::exists("update.zip"));
  EXPECT_THAT(os.stdout_lines(),
              Contains("[UPDATE] Found 2 file(s) to skip (Launcher.exe, config.json, etc.)"));
}

TEST_F(UpdateFlow, AFileThatIsNoZipFailsWithTheReadersWords) {
  serve_package("this is not an archive at all");
  full_check();
  EXPECT_THAT(window->progress->format().toStdString(), StartsWith("Error: "));
  EXPECT_EQ(read_file("main.exe"), "old main program");
  EXPECT_TRUE(QFile::exists("update.zip"));
}

}  // namespace
}  // namespace kelvanor
