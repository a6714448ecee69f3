// kelvanor-publish run as the operators run it, on real folders: its bytes are the same
// for the same client, the launcher's own reading takes them back file for file, and bad
// input is refused with one line naming it while the web root stays as it was.
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <map>
#include <string>

#include "base/json.h"
#include "platform/json_reader.h"
#include "scratch_folder_fixture.h"
#include "system_fixtures.h"
#include "update/package.h"
#include "update/zip_directory.h"

namespace kelvanor {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

struct ToolRun {
  int exit = -1;
  QString out;
  QString err;
};

// Every file and folder below `folder` by its relative path, folders as "<folder>".
std::map<QString, QByteArray> snapshot(const QString& folder) {
  std::map<QString, QByteArray> entries;
  const QDir base(QDir(folder).absolutePath());
  QDirIterator it(base.path(),
                  QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = base.relativeFilePath(path);
    QFile file(path);
    entries[relative] = it.fileInfo().isDir() || !file.open(QIODevice::ReadOnly)
                            ? QByteArray("<folder>")
                            : file.readAll();
  }
  return entries;
}

QByteArray sha256(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

Json read_json_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << path.toStdString() << " cannot be read";
    return Json();
  }
  JsonReading reading = read_json(file.readAll().toStdString());
  if (!reading.document) ADD_FAILURE() << path.toStdString() << ": " << reading.error;
  return reading.document.value_or(Json());
}

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> names;
  for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
  return names;
}

class Publish : public testing::ScratchFolderTest {
 protected:
  static ToolRun run_program(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForStarted(-1)) {
      ADD_FAILURE() << program.toStdString()
                    << " cannot be started: " << process.errorString().toStdString();
      return run;
    }
    process.waitForFinished(-1);
    run.exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
  }

  ToolRun publish(const QString& client, const QString& webroot, const QStringList& more) {
    return run_program(QStringLiteral(KELVANOR_PUBLISH_PROGRAM),
                       QStringList{client, webroot} + more);
  }

  ToolRun publish_ok(const QString& client, const QString& webroot, const QStringList& more) {
    const ToolRun run = publish(client, webroot, more);
    EXPECT_EQ(run.exit, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, QString());
    return run;
  }

  void SetUp() override {
    ScratchFolderTest::SetUp();
    QDir().mkpath("web");
  }
};

// The files of a client folder, by name; Launcher.exe and every config.json are the
// launcher's to keep.
const std::map<QString, QByteArray>& client_files() {
  static const std::map<QString, QByteArray> files = [] {
    std::map<QString, QByteArray> made;
    QByteArray text;
    for (int i = 0; i < 20000; ++i) text += "line " + QByteArray::number(i) + "\n";
    QByteArray noise;
    quint32 state = 12345;
    for (int i = 0; i < 70000; ++i) {
      state = state * 1103515245u + 12345u;
      noise += static_cast<char>(state >> 24);
    }
    made["main.exe"] = "MZ the client";
    made["Data/Local/a.bmd"] = text;
    made["Data/Local/noise.bin"] = noise;
    made[QString::fromUtf8("Data/\xc3\x9cn\xc3\xaf/\xe5\x90\x8d\xe5\x89\x8d.txt")] = "utf-8 names";
    made["empty.dat"] = "";
    made["MyLauncher.exe"] = "kept: only the whole last component counts";
    made["Launcher.exe"] = "the running launcher";
    made["Sub/Launcher.EXE"] = "also the launcher's";
    made["Data/config.json"] = "{}";
    made["Launcher/config.json"] = "{\"lang\": \"en\"}";
    return made;
  }();
  return files;
}

bool left_out(const QString& name) {
  const QString last = name.section('/', -1).toLower();
  return last == "launcher.exe" || last == "config.json";
}

TEST_F(Publish, TheSameClientGivesTheSameBytesWhateverTheOrderAndTimesOfItsFiles) {
  const auto& files = client_files();
  for (auto it = files.begin(); it != files.end(); ++it)
    write_file("first/" + it->first, it->second);
  // the other copy made backwards, a day later
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    write_file("second/" + it->first, it->second);
    QFile file("second/" + it->first);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.setFileTime(QDateTime::currentDateTime().addDays(1), QFileDevice::FileModificationTime);
  }
  QDir().mkpath("web2");
  publish_ok("first", "web", {"--version", "1.0.0"});
  publish_ok("second", "web2", {"--version", "1.0.0"});
  const auto one = snapshot("web");
  const auto two = snapshot("web2");
  EXPECT_FALSE(one.empty());
  for (const auto& [name, bytes] : one) {
    EXPECT_TRUE(two.count(name) && two.at(name) == bytes) << name.toStdString() << " differs";
  }
  EXPECT_EQ(one.size(), two.size());
}

TEST_F(Publish, TheLauncherReadsBackEveryFileAsItWasAndTheIndexNamesThem) {
  const auto& files = client_files();
  for (const auto& [name, bytes] : files) write_file("client/" + name, bytes);
  const ToolRun run = publish_ok("client", "web", {"--version", "1.0.0"});
  for (const auto& [name, bytes] : files) {
    if (left_out(name)) {
      EXPECT_THAT(run.out.toStdString(), HasSubstr("Left out: " + name.toStdString()));
    }
  }

  const QString zip = "web/update/1.0.0/update.zip";
  const PackageListing listing = list_package(zip);
  ASSERT_FALSE(listing.error) << listing.error->toStdString();
  std::vector<QString> expected;
  for (const auto& [name, bytes] : files) {
    if (!left_out(name)) expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end(),
            [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
  std::vector<QString> listed;
  for (const PackageMember& member : listing.members) listed.push_back(member.name);
  EXPECT_THAT(listed, ElementsAreArray(expected));
  for (std::size_t i = 0; i < listing.directory->size(); ++i) {
    const CentralRecord record = listing.directory->record(i);
    EXPECT_TRUE(record.flags & 0x800) << record.name.toStdString() << ": no UTF-8 flag";
    EXPECT_EQ(record.method, 8) << record.name.toStdString();
  }

  ASSERT_TRUE(QDir().mkpath("placed"));
  ASSERT_EQ(extract_package(zip, "placed", listing.members, [](std::size_t) {}), std::nullopt);
  for (const QString& name : expected)
    EXPECT_EQ(read_file("placed/" + name), files.at(name)) << name.toStdString();
  EXPECT_EQ(snapshot("placed").count("Launcher.exe"), 0u);

  const QByteArray package = read_file(zip);
  EXPECT_EQ(read_file("web/update/update.zip"), package);
  const Json index = read_json_file("web/update/index.json");
  EXPECT_THAT(keys(index), ElementsAreArray({"format", "serial", "version", "package", "files"}));
  EXPECT_EQ(index["format"], 1);
  EXPECT_EQ(index["serial"], 1);
  EXPECT_EQ(index["version"], "1.0.0");
  Json package_member = Json::object();
  package_member["url"] = "1.0.0/update.zip";
  package_member["size"] = package.size();
  package_member["sha256"] = sha256(package).toStdString();
  EXPECT_EQ(index["package"].dump(), package_member.dump());
  Json expected_files = Json::array();
  for (const QString& name : expected) {
    Json entry = Json::object();
    entry["name"] = name.toStdString();
    entry["size"] = files.at(name).size();
    entry["sha256"] = sha256(files.at(name)).toStdString();
    expected_files.push_back(entry);
  }
  EXPECT_EQ(index["files"].dump(), expected_files.dump());
}

TEST_F(Publish, AClientOfMoreFilesThanTheClassicEndRecordCountsIsListedThroughZip64) {
  // 0xffff members: the classic count reads "see the ZIP64 record" from here on
  std::vector<QString> names;
  for (int i = 0; i < 0xffff; ++i) {
    names.push_back(QStringLiteral("D%1/f%2").arg(i / 1000, 2, 10, QLatin1Char('0')).arg(i));
  }
  for (const QString& name : names) {
    QDir().mkpath("client/" + name.section('/', 0, 0));
    QFile file("client/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
  }
  std::sort(names.begin(), names.end(),
            [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
  publish_ok("client", "web", {"--version", "1.0.0"});
  const PackageListing listing = list_package("web/update/1.0.0/update.zip");
  ASSERT_FALSE(listing.error) << listing.error->toStdString();
  EXPECT_TRUE(listing.directory->zip64);
  std::vector<QString> listed;
  for (const PackageMember& member : listing.members) listed.push_back(member.name);
  EXPECT_TRUE(listed == names);
}

TEST_F(Publish, TheNextPublicationRaisesTheSerialAndSaysWhatChanged) {
  write_file("client/a.txt", "one");
  write_file("client/b.txt", "two");
  write_file("client/c.txt", "three");
  publish_ok("client", "web", {"--version", "1.0.0"});
  const QByteArray first = read_file("web/update/1.0.0/update.zip");
  write_file("client/b.txt", "TWO!");
  ASSERT_TRUE(QFile::remove("client/c.txt"));
  write_file("client/d.txt", "four");

  const ToolRun run = publish_ok("client", "web", {"--version", "1.1.0"});
  const QStringList lines = run.out.split('\n');
  for (const char* line :
       {"Added: d.txt (4 bytes)", "Changed: b.txt (3 -> 4 bytes)", "Removed: c.txt (5 bytes)",
        "Since 1.0.0: 1 added, 1 changed, 1 removed; 8 bytes new of 11 bytes"}) {
    EXPECT_TRUE(lines.contains(line)) << line << " not in:\n" << run.out.toStdString();
  }
  EXPECT_THAT(run.out.toStdString(), Not(HasSubstr("a.txt")));
  const Json index = read_json_file("web/update/index.json");
  EXPECT_EQ(index["serial"], 2);
  EXPECT_EQ(index["version"], "1.1.0");
  EXPECT_EQ(read_file("web/update/1.0.0/update.zip"), first);
  EXPECT_EQ(read_file("web/update/update.zip"), read_file("web/update/1.1.0/update.zip"));
  EXPECT_EQ(read_json_file("web/config.json")["client_version"], "1.1.0");
}

struct ConfigCase {
  const char* name;
  const char* before;  // null: no config.json yet
  const char* after;   // as JSON text
};

class PublishConfig : public Publish, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(PublishConfig, SetsTheClientVersionAndKeepsEveryOtherMemberInItsPlace) {
  write_file("client/main.exe", "MZ");
  if (GetParam().before) write_file("web/config.json", GetParam().before);
  publish_ok("client", "web", {"--version", "2.0.0"});
  EXPECT_EQ(read_json_file("web/config.json").dump(), Json::parse(GetParam().after).dump());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishConfig,
    ::testing::Values(
        ConfigCase{"Absent", nullptr, R"({"client_version": "2.0.0"})"},
        ConfigCase{
            "Replaced",
            R"({"news": "x", "client_version": "1.0.0", "social": {"b": 1, "a": 2}, "z": [1]})",
            R"({"news": "x", "client_version": "2.0.0", "social": {"b": 1, "a": 2}, "z": [1]})"},
        ConfigCase{"Added", R"({"z": null, "a": 1})",
                   R"({"z": null, "a": 1, "client_version": "2.0.0"})"}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

TEST_F(Publish, TheOptionalMembersComeInTheirPlaceAndTheLauncherBesideThem) {
  write_file("client/main.exe", "MZ");
  write_file("NewLauncher.exe", "MZ the launcher 1.3.0");
  publish_ok("client", "web",
             {"--version", "1.0.0", "--expires", "2099-01-01T00:00:00Z", "--launcher",
              "NewLauncher.exe", "--launcher-version", "1.3.0"});
  const Json index = read_json_file("web/update/index.json");
  EXPECT_THAT(keys(index), ElementsAreArray({"format", "serial", "expires", "version", "package",
                                             "files", "launcher"}));
  EXPECT_EQ(index["expires"], "2099-01-01T00:00:00Z");
  Json launcher = Json::object();
  launcher["version"] = "1.3.0";
  launcher["url"] = "launcher/1.3.0/Launcher.exe";
  launcher["size"] = 21;
  launcher["sha256"] = sha256("MZ the launcher 1.3.0").toStdString();
  EXPECT_EQ(index["launcher"].dump(), launcher.dump());
  EXPECT_EQ(read_file("web/update/launcher/1.3.0/Launcher.exe"), "MZ the launcher 1.3.0");
}

TEST_F(Publish, ASignedIndexIsAcceptedByMinisignAndAnUnsignedOneLeavesNoOldSignature) {
  const ToolRun keys_made = run_program("minisign", {"-G", "-W", "-p", "key.pub", "-s", "key.sec"});
  ASSERT_EQ(keys_made.exit, 0) << keys_made.err.toStdString();
  write_file("client/main.exe", "MZ");
  publish_ok("client", "web", {"--version", "1.0.0", "--sign", "key.sec"});
  const ToolRun verified =
      run_program("minisign", {"-V", "-p", "key.pub", "-m", "web/update/index.json", "-x",
                               "web/update/index.json.minisig"});
  EXPECT_EQ(verified.exit, 0) << verified.err.toStdString();

  publish_ok("client", "web", {"--version", "1.0.1"});
  EXPECT_FALSE(QFileInfo::exists("web/update/index.json.minisig"));
}

// What is wrong, made in the client folder or the web root before the run, and the text
// the one line of error must hold.
class PublishRefusal;
struct Refusal {
  const char* name;
  std::function<void(PublishRefusal&)> make;
  QStringList arguments;  // besides the folders
  const char* error;
};

class PublishRefusal : public Publish, public ::testing::WithParamInterface<Refusal> {
 public:
  void file(const QString& name) { write_file("client/" + name, "x"); }
  void write(const QString& path, const QByteArray& bytes) { write_file(path, bytes); }
  void published(const QString& version) { publish_ok("client", "web", {"--version", version}); }
};

const QStringList VERSION = {"--version", "1.1.0"};

TEST_P(PublishRefusal, SaysWhyInOneLineAndLeavesTheWebRootAsItWas) {
  write_file("client/main.exe", "MZ");
  write_file("client/Data/Local/a.bmd", "data");
  write_file("web/config.json", R"({"client_version": "1.0.0", "news": "kept"})");
  GetParam().make(*this);
  const auto before = snapshot("web");
  const ToolRun run = publish("client", "web", GetParam().arguments);
  EXPECT_NE(run.exit, 0);
  // ours is the last line; minisign's own words may come before it
  const QStringList lines = run.err.trimmed().split('\n');
  EXPECT_THAT(lines.last().toStdString(), HasSubstr(GetParam().error));
  EXPECT_EQ(run.err.count("kelvanor-publish: "), 1) << run.err.toStdString();
  EXPECT_TRUE(snapshot("web") == before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishRefusal,
    ::testing::Values(
        Refusal{"Device", [](PublishRefusal& t) { t.file("Data/CON.txt"); }, VERSION,
                "Data/CON.txt: Windows takes CON.txt for a device"},
        Refusal{"Port", [](PublishRefusal& t) { t.file("lpt1"); }, VERSION,
                "lpt1: Windows takes lpt1 for a device"},
        Refusal{"ForbiddenCharacter", [](PublishRefusal& t) { t.file("Data/a<b.txt"); }, VERSION,
                "Data/a<b.txt: the name holds <"},
        Refusal{"TrailingDot", [](PublishRefusal& t) { t.file("Data./a.txt"); }, VERSION,
                "Data.: Windows drops the trailing dot"},
        Refusal{"TrailingBlank", [](PublishRefusal& t) { t.file("Data/a.txt "); }, VERSION,
                "Data/a.txt : Windows drops the trailing dot or blank"},
        Refusal{"Backslash", [](PublishRefusal& t) { t.file("Data/a\\b.txt"); }, VERSION,
                "Data/a\\b.txt: the name holds a backslash"},
        Refusal{"ControlCharacter", [](PublishRefusal& t) { t.file("Data/a\tb.txt"); }, VERSION,
                "a control character"},
        Refusal{"ShortNameForm", [](PublishRefusal& t) { t.file("Launcher/CONFIG~1.JSO"); },
                VERSION,
                "Launcher/CONFIG~1.JSO: CONFIG~1.JSO has the form of a Windows short name"},
        Refusal{"NotUtf8",
                [](PublishRefusal&) { std::ofstream(std::string("client/Data/\xff.bmd")) << "x"; },
                VERSION, "the name is not UTF-8"},
        Refusal{"LetterCase", [](PublishRefusal& t) { t.file("Data/local/b.bmd"); }, VERSION,
                "differ only in letter case"},
        Refusal{"LinkToAFile",
                [](PublishRefusal& t) {
                  t.write("outside.txt", "secret");
                  EXPECT_EQ(testing::make_link(QDir::current().filePath("outside.txt"),
                                               "client/Data/outside.txt"),
                            std::nullopt);
                },
                VERSION, "Data/outside.txt: a link"},
        Refusal{"LinkToAFolder",
                [](PublishRefusal&) {
                  EXPECT_EQ(testing::make_link("..", "client/Data/up"), std::nullopt);
                },
                VERSION, "Data/up: a link"},
        Refusal{"Pipe",
                [](PublishRefusal&) { EXPECT_EQ(testing::make_fifo("client/pipe"), std::nullopt); },
                VERSION, "pipe: neither a file nor a folder"},
        Refusal{"AlreadyPublished", [](PublishRefusal& t) { t.published("1.1.0"); }, VERSION,
                "version 1.1.0 is already published"},
        Refusal{"SignatureNotMade",
                [](PublishRefusal& t) { t.published("1.0.0"); },
                {"--version", "1.1.0", "--sign", "no-such.key"},
                "minisign did not sign the index"},
        Refusal{
            "LauncherFolderInTheWay",
            [](PublishRefusal& t) {
              t.published("1.0.0");
              t.write("web/update/launcher", "in the way");
              t.write("NewLauncher.exe", "MZ");
            },
            {"--version", "1.1.0", "--launcher", "NewLauncher.exe", "--launcher-version", "1.3.0"},
            "update/launcher"},
        Refusal{"PreviousIndexUnreadable",
                [](PublishRefusal& t) { t.write("web/update/index.json", "{\"serial\": "); },
                VERSION, "update/index.json: "},
        Refusal{"ConfigurationNotAnObject",
                [](PublishRefusal& t) { t.write("web/config.json", "[1]"); }, VERSION,
                "config.json: not a JSON object"},
        Refusal{"NoVersion", [](PublishRefusal&) {}, {}, "--version is needed"},
        Refusal{"VersionOutsideItsFolder",
                [](PublishRefusal&) {},
                {"--version", "../1.1.0"},
                "\"../1.1.0\" is no version"},
        Refusal{"ExpiryNotInUtc",
                [](PublishRefusal&) {},
                {"--version", "1.1.0", "--expires", "2099-01-01"},
                "--expires 2099-01-01: not an instant in UTC"},
        Refusal{"ExpiryPast",
                [](PublishRefusal&) {},
                {"--version", "1.1.0", "--expires", "2001-01-01T00:00:00Z"},
                "already past"},
        Refusal{"LauncherWithoutItsVersion",
                [](PublishRefusal& t) { t.write("NewLauncher.exe", "MZ"); },
                {"--version", "1.1.0", "--launcher", "NewLauncher.exe"},
                "--launcher and --launcher-version go together"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor
