// FULL CHECK to START end to end: a game folder, the HTTPS test server serving an
// update package built at test time, and the window.
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <cstdio>
#include <numeric>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gmock/gmock.h>

#include "check_and_launch_peer.h"
#include "served_launcher_fixture.h"
#include "base/json.h"
#include "system_fixtures.h"
#include "ui/check_and_launch.h"
#include "zip_fixtures.h"
#include "ui/faces.h"
#include "update/manifest.h"
#include "update/manifest_state.h"

namespace kelvanor {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::wait_until;

// Builds a zip with python's zipfile: members in order, each [name, text or null for a
// folder]; the member named by `damaged` is stored and has one data byte flipped.
QByteArray make_zip(const nlohmann::ordered_json& members, const std::string& damaged = "") {
  QTemporaryDir scratch;
  QFile spec(scratch.filePath("spec.json"));
  EXPECT_TRUE(spec.open(QIODevice::WriteOnly));
  spec.write(QByteArray::fromStdString(
      nlohmann::ordered_json({{"members", members}, {"damaged", damaged}}).dump()));
  spec.close();
  EXPECT_TRUE(testing::run_python(scratch.path(), R"(
import json
spec = json.load(open('spec.json'))
with zipfile.ZipFile('update.zip', 'w') as archive:
    for name, text in spec['members']:
        if text is None:
            archive.writestr(zipfile.ZipInfo(name), b'')
        else:
            method = zipfile.ZIP_STORED if name == spec['damaged'] else zipfile.ZIP_DEFLATED
            archive.writestr(name, text.encode(), compress_type=method)
if spec['damaged']:
    text = dict((n, t) for n, t in spec['members'])[spec['damaged']].encode()
    data = bytearray(open('update.zip', 'rb').read())
    data[data.index(text)] ^= 0x20
    put('update.zip', bytes(data))
)"));
  QFile zip(scratch.filePath("update.zip"));
  return zip.open(QIODevice::ReadOnly) ? zip.readAll() : QByteArray();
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

const nlohmann::ordered_json PACKAGE =
    members({{"main.exe", "new main program"},
             {"Launcher.exe", "a launcher that must not replace the running one"},
             {"Launcher/config.json", R"({"lang": "RU"})"},
             {"Data/", std::nullopt},
             {"Data/Local/items.bmd", "new items table"},
             {"render.dll", std::string(20000, 'r')}});

class UpdateFlow : public testing::ServedLauncherTest {
 public:  // the failure table's cases serve their packages through it
  using ServedLauncherTest::server;

  void SetUp() override {
    ServedLauncherTest::SetUp();
    server->route({{"path", "/config.json"}, {"body", R"({"client_version": "1.1"})"}});
    write_file("main.exe", "old main program");
    write_file("Launcher.exe", "the running launcher");
    write_file("Launcher/config.json", R"({"lang": "BG"})");
    write_file("Data/Local/items.bmd", "old items table");
    write_file("Launcher/version.txt", "1.0");
    build();
    QObject::connect(progress(), &QProgressBar::valueChanged,
                     [this](int value) { values.push_back(value); });
  }

  void serve_package(const QByteArray& zip,
                     nlohmann::ordered_json extra = nlohmann::ordered_json::object()) {
    extra["path"] = "/update/update.zip";
    extra["body_b64"] = zip.toBase64().toStdString();
    extra["chunk_size"] = 4096;
    extra["chunk_delay"] = 0.01;
    server->route(extra);
  }

  void full_check() {
    emit child<QPushButton>("full_check")->clicked();
    ASSERT_TRUE(wait_until([&] { return child<QPushButton>("full_check")->isEnabled(); }, 15000));
  }

  // The player closes the launcher as soon as START shows: the package must be gone.
  bool package_gone_after_closing() {
    window->close();
    return !QFile::exists("update.zip");
  }

  std::vector<int> values;
};

TEST_F(UpdateFlow, FullCheckDownloadsUnpacksHashesStoresTheVersionAndOffersStart) {
  const QByteArray zip = make_zip(PACKAGE);
  serve_package(zip);
  full_check();

  EXPECT_EQ(child<QPushButton>("full_check")->text(), "START");
  EXPECT_EQ(progress()->format(), "Ready to launch");
  EXPECT_EQ(progress()->styleSheet(), faces::PROGRESS_WORKING);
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
  // the package goes after START shows, by itself
  EXPECT_TRUE(wait_until([] { return !QFile::exists("update.zip"); }));
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.1");
  EXPECT_THAT(os.stdout_lines(),
              Contains("[UPDATE] Found 2 file(s) to skip (Launcher.exe, config.json, etc.)"));

  const ManifestReading manifest = read_manifest();
  ASSERT_EQ(manifest.state, ManifestState::well_formed);
  EXPECT_EQ(manifest.entries.size(), 3u);
  EXPECT_EQ(manifest.digest_of("main.exe"), "0eee9683e3424826a82ddbe25ec2a762");
  EXPECT_EQ(manifest.digest_of(testing::native("Data/Local/items.bmd")),
            "0db1bcc37ea5a9e34194df1fea630b92");
  EXPECT_TRUE(manifest.digest_of("render.dll").has_value());
  EXPECT_EQ(read_file("update_hashes.json"), json_file_text(testing::document_of(manifest)));

  // the client is now what the host publishes: the next check goes straight to START
  EXPECT_TRUE(testing::CheckAndLaunchPeer{feature<CheckAndLaunch>()}.verify_update_hashes());
}

TEST_F(UpdateFlow, TheManifestAfterAnUpdateHasTheBytesOfAWholeWalk) {
  // covered files the package leaves alone, in folders before and after its own
  write_file("Data/Local/untouched.bmd", "an untouched table");
  write_file("Data/Sub/tool.exe", "an untouched tool");
  write_file("extra.dll", std::string(70000, 'x').c_str());
  serve_package(make_zip(PACKAGE));
  full_check();
  ASSERT_EQ(child<QPushButton>("full_check")->text(), "START");
  const QByteArray after_update = read_file("update_hashes.json");
  EXPECT_TRUE(after_update.contains("untouched.bmd"));
  EXPECT_TRUE(after_update.contains("render.dll"));

  save_update_hashes();  // every file read again
  EXPECT_EQ(read_file("update_hashes.json"), after_update);
}

TEST_F(UpdateFlow, ABodyCutOffHalfwayShowsTheErrorAndChangesNoGameFile) {
  const QByteArray zip = make_zip(PACKAGE);
  serve_package(zip, {{"reset_after_bytes", zip.size() / 2}});
  full_check();

  EXPECT_EQ(child<QPushButton>("full_check")->text(), "WAIT");
  EXPECT_EQ(child<QPushButton>("full_check")->styleSheet(), faces::BUTTON_GREY);
  std::vector<std::string> shown;
  for (const std::string& words : testing::HttpsTestServer::reset_words())
    shown.push_back("Error: " + words);
  EXPECT_THAT(progress()->format().toStdString(), ::testing::AnyOfArray(shown));
  EXPECT_EQ(progress()->styleSheet(), faces::PROGRESS_ERROR);
  EXPECT_EQ(progress()->value(), 100);
  EXPECT_TRUE(QFile::exists("update.zip"));
  EXPECT_EQ(read_file("main.exe"), "old main program");
  EXPECT_EQ(read_file("Data/Local/items.bmd"), "old items table");
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.0");
  EXPECT_FALSE(QFile::exists("update_hashes.json"));
}

TEST_F(UpdateFlow, ADamagedMemberLeavesItsPreviousFileWhole) {
  serve_package(make_zip(PACKAGE, "Data/Local/items.bmd"));
  full_check();

  EXPECT_EQ(child<QPushButton>("full_check")->text(), "WAIT");
  // the CRC-32 of the stored text, then that of "new items table"
  EXPECT_EQ(progress()->format(),
            "Error: Data/Local/items.bmd: ZIP bad CRC: 0x44956b8a should be 0xcc505514");
  EXPECT_EQ(read_file("Data/Local/items.bmd"), "old items table");
  EXPECT_EQ(read_file("main.exe"), "new main program");  // extracted before the damage
  EXPECT_TRUE(QFile::exists("update.zip"));
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.0");
}

TEST_F(UpdateFlow, EveryNonOkStatusIsFileNotFound) {
  for (int status : {404, 403, 500}) {
    server->route({{"path", "/update/update.zip"}, {"status", status}, {"body", "no"}});
    full_check();
    EXPECT_EQ(progress()->format(), QString("Error: File not found (HTTP %1)").arg(status));
  }
}

TEST_F(UpdateFlow, WithoutALengthTheBarStaysAtZeroUntilTheExtraction) {
  if (const auto why = testing::no_body_ended_by_the_close()) GTEST_SKIP() << *why;
  serve_package(make_zip(PACKAGE), {{"content_length", nullptr}});
  full_check();
  EXPECT_EQ(child<QPushButton>("full_check")->text(), "START")
      << child<QProgressBar>("progress")->format().toStdString();
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.front(), 25);  // the download never moved the bar
}

TEST_F(UpdateFlow, ALengthThatIsNotAWholeNumberIsAFailure) {
  serve_package(make_zip(PACKAGE), {{"content_length", "12abc"}});
  full_check();
  EXPECT_EQ(progress()->format(), "Error: invalid content-length: '12abc' is not a whole number");
  EXPECT_EQ(read_file("main.exe"), "old main program");
}

// The bar's text as each queued report found it, that is after the report before it: the
// texts the player saw, one per report. Watched at the application, so that it sees the
// reports whichever object receives them.
class BarTexts : public QObject {
 public:
  explicit BarTexts(QProgressBar& bar) : bar_(bar) { qApp->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) seen.push_back(bar_.format().toStdString());
    return false;
  }
  std::vector<std::string> seen;

 private:
  QProgressBar& bar_;
};

TEST_F(UpdateFlow, APackageOfSkippedMembersOnlyIsDeletedAndCompletes) {
  serve_package(make_zip(members({{"Launcher.exe", "x"}, {"Launcher/config.json", "{}"}})));
  BarTexts texts(*progress());
  full_check();
  EXPECT_EQ(child<QPushButton>("full_check")->text(), "START");
  EXPECT_EQ(progress()->format(), "Ready to launch");
  EXPECT_THAT(texts.seen, Contains("Downloading update... (%p%)"));
  // no extraction step, not even one of 100 % that the download's own 100 would hide
  EXPECT_THAT(texts.seen, ::testing::Not(Contains(::testing::HasSubstr("Extracting"))));
  EXPECT_TRUE(values.empty() || *std::max_element(values.begin(), values.end()) == 100);
  EXPECT_TRUE(package_gone_after_closing());
  EXPECT_THAT(os.stdout_lines(),
              Contains("[UPDATE] Found 2 file(s) to skip (Launcher.exe, config.json, etc.)"));
}

TEST_F(UpdateFlow, ManyMembersShowEveryPercentageInArchiveOrderAndEndOnTheLast) {
  Members list;
  for (int i = 0; i < 250; ++i)
    list.push_back({QString::asprintf("Data/f%03d.txt", i).toStdString(), "x"});
  serve_package(make_zip(members(list)));
  BarTexts texts(*progress());
  full_check();
  ASSERT_EQ(child<QPushButton>("full_check")->text(), "START");
  std::vector<int> percents, files;
  for (const std::string& text : texts.seen) {
    int file = 0, percent = 0;
    if (std::sscanf(text.c_str(), "Extracting: Data/f%d.txt (%d%%)", &file, &percent) != 2)
      continue;
    if (!files.empty() && files.back() == file) continue;  // the same step seen again
    files.push_back(file);
    percents.push_back(percent);
  }
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
  EXPECT_EQ(std::adjacent_find(files.begin(), files.end()), files.end());
  EXPECT_EQ(files.back(), 249);
  EXPECT_EQ(percents.back(), 100);
  // steps are fewer than members, yet every percentage the bar reaches is shown
  std::vector<int> reached(percents);
  reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
  std::vector<int> all(101);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(reached, all);
}

TEST_F(UpdateFlow, APackageRedirectedToPlainHttpIsRefusedAndNothingIsInstalled) {
  const QByteArray zip = make_zip(PACKAGE);
  const std::string plain = server->url("/plain/update.zip", "plain");
  server->route({{"path", "/plain/update.zip"}, {"body_b64", zip.toBase64().toStdString()}});
  server->route({{"path", "/update/update.zip"}, {"redirect", plain}});
  full_check();

  EXPECT_EQ(progress()->format().toStdString(),
            "Error: Refused a redirect from https to a non-https address: " + plain);
  EXPECT_EQ(progress()->styleSheet(), faces::PROGRESS_ERROR);
  EXPECT_EQ(read_file("main.exe"), "old main program");
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.0");
  for (const auto& request : server->requests())
    EXPECT_NE(request["listener"], "plain") << request.dump();
}

TEST_F(UpdateFlow, AnEmptyPackageBumpsTheVersion) {
  // what python's zipfile writes for no members: the end record alone
  serve_package(make_zip(members({})));
  full_check();
  EXPECT_EQ(child<QPushButton>("full_check")->text(), "START");
  EXPECT_EQ(progress()->format(), "Ready to launch");
  EXPECT_TRUE(package_gone_after_closing());
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.1");
  EXPECT_EQ(read_file("main.exe"), "old main program");
}

TEST_F(UpdateFlow, AFullDiskDuringTheDownloadShowsTheSystemsWords) {
  if (const auto why = testing::no_file_size_limit()) GTEST_SKIP() << *why;
  QByteArray body(300000, '\0');
  for (int i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7919LL % 251);
  serve_package(body);
  {
    // not a multiple of the chunks, so that the write that meets it is a short one
    const testing::FileSizeLimit full_disk(50000);
    full_check();
  }

  const QString message = QString("update.zip: ") + std::strerror(EFBIG);
  EXPECT_EQ(progress()->format(), "Error: " + message);
  EXPECT_THAT(os.stdout_lines(), Contains("[UPDATE] Update failed: " + message.toStdString()));
  EXPECT_EQ(read_file("main.exe"), "old main program");
}

// Failures of the worker: the bar begins with what failed and why, and the log has one
// line for each.
struct FailureCase {
  const char* label;
  std::function<void(UpdateFlow&)> serve;
  const char* message;  // after "Error: ", whole
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class UpdateFailures : public UpdateFlow, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateFailures, ShowTheMemberAndTheReasonFirstAndAreLoggedOnce) {
  GetParam().serve(*this);
  full_check();
  const std::string message = GetParam().message;
  EXPECT_EQ(progress()->format().toStdString(), "Error: " + message);
  EXPECT_EQ(progress()->styleSheet(), faces::PROGRESS_ERROR);
  std::vector<std::string> logged;
  for (const std::string& line : os.stdout_lines()) {
    if (line.rfind("[UPDATE] Update failed: ", 0) == 0) logged.push_back(line);
  }
  EXPECT_THAT(logged, ElementsAre("[UPDATE] Update failed: " + message));
  EXPECT_EQ(read_file("main.exe"), "old main program");
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.0");
}

INSTANTIATE_TEST_SUITE_P(
    Packages, UpdateFailures,
    ::testing::Values(
        FailureCase{"device_name",
                    [](UpdateFlow& t) {
                      t.serve_package(make_zip(members({{"CON.dll", "to the console"}})));
                    },
                    "CON.dll: CON.dll is a device name on Windows, never a file or folder"},
        FailureCase{"device_name_with_a_trailing_dot",
                    [](UpdateFlow& t) {
                      t.serve_package(make_zip(members({{"Data/lpt1.", "to the printer"}})));
                    },
                    "Data/lpt1.: lpt1 is a device name on Windows, never a file or folder"},
        FailureCase{"folder_is_a_file",
                    [](UpdateFlow& t) {
                      t.serve_package(make_zip(members({{"main.exe/x.dll", "x"}})));
                    },
                    "main.exe/x.dll: main.exe: Not a directory"},
        FailureCase{"not_a_zip", [](UpdateFlow& t) { t.serve_package("<html>Not Found</html>"); },
                    "Unrecognized archive format: the file has no zip end of central directory "
                    "record"},
        FailureCase{"not_modified_with_a_location",
                    [](UpdateFlow& t) {
                      t.server->route({{"path", "/update/update.zip"},
                                       {"status", 304},
                                       {"redirect", "/update/other.zip"}});
                      t.server->route({{"path", "/update/other.zip"},
                                       {"body_b64", make_zip(PACKAGE).toBase64().toStdString()}});
                    },
                    "File not found (HTTP 304)"},
        FailureCase{
            "status_404",
            [](UpdateFlow& t) {
              t.server->route({{"path", "/update/update.zip"}, {"status", 404}, {"body", "no"}});
            },
            "File not found (HTTP 404)"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(UpdateFlow, AFileThatIsNoZipFailsWithTheReadersWords) {
  serve_package("this is not an archive at all");
  full_check();
  EXPECT_EQ(progress()->format(),
            "Error: Unrecognized archive format: the file has no zip end of central directory "
            "record");
  EXPECT_EQ(read_file("main.exe"), "old main program");
  EXPECT_TRUE(QFile::exists("update.zip"));
}

}  // namespace
}  // namespace kelvanor
