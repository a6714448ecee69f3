// FULL CHECK's repair on a real game folder, with the package served by the HTTPS test
// server: what is mended, what is left alone, and which bytes of the package were asked.
#include "update/repair_job.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <map>
#include <string>
#include <vector>

#include "served_folder_fixture.h"
#include "update/manifest.h"
#include "update/manifest_state.h"
#include "zip_fixtures.h"

namespace kelvanor {
namespace {

using ::testing::ElementsAreArray;

// The package, built once a test: fillers between the wanted members keep them apart, a
// long comment puts the central directory before the last 64 KiB, Launcher.exe is one of
// its members. The installation holds the same files and extra.dll, which the package
// does not bring. facts.json tells where each member lies in the package.
const char* const PACKAGE_SCRIPT = R"(
import json, random
random.seed(19)
def noise(n): return bytes(random.getrandbits(8) for _ in range(n))
files = [('main.exe', noise(3000)), ('Data/Local/a.bmd', noise(5000))]
files += [('Data/Local/fill%d.bmd' % i, noise(9000)) for i in range(8)]
files += [('Data/Local/m.bmd', noise(4000)), ('Launcher.exe', noise(2000))]
files += [('Data/Local/fill_late%d.bmd' % i, noise(9000)) for i in range(8)]
files += [('Data/Local/z.bmd', noise(6000))]
os.makedirs('pkg', exist_ok=True)
def build(path, members, comment):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('Data/', b'')
        for name, data in members: z.writestr(name, data)
        z.comment = comment
build('pkg/update.zip', files, b'c' * 65535)
# the same size, other bytes: only the validators tell the two apart
build('pkg/other.zip', list(reversed(files)), b'c' * 65535)
for name, data in files: put('game/' + name, data)
put('game/extra.dll', noise(1000))
)";

// As packages of more than 4 GiB have it: every record's local header offset in its
// Zip64 field, and the ZIP64 end records.
const char* const ZIP64_SCRIPT = R"(
path = 'pkg/update.zip'
data = open(path, 'rb').read()
end = data.rfind(b'PK\x05\x06')
count, size, start = struct.unpack('<HII', data[end + 10:end + 20])
comment = data[end + 22:]
records, at = b'', start
while at < start + size:
    n, e, c = struct.unpack('<HHH', data[at + 28:at + 34])
    record = bytearray(data[at:at + 46 + n])
    offset = struct.unpack('<I', record[42:46])[0]
    extra = data[at + 46 + n:at + 46 + n + e] + struct.pack('<HHQ', 1, 8, offset)
    record[42:46] = struct.pack('<I', 0xffffffff)
    record[30:32] = struct.pack('<H', len(extra))
    records += bytes(record) + extra + data[at + 46 + n + e:at + 46 + n + e + c]
    at += 46 + n + e + c
end64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, len(records), start)
locator = struct.pack('<IIQI', 0x07064b50, 0, start + len(records), 1)
last = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xffff, 0xffff, 0xffffffff, 0xffffffff,
                   len(comment)) + comment
put(path, data[:start] + records + end64 + locator + last)
)";

// Where each member of the package lies, up to the next local header, and the size of
// everything from the central directory on.
const char* const FACTS_SCRIPT = R"(
import json
with zipfile.ZipFile('pkg/update.zip') as z:
    infos = sorted(z.infolist(), key=lambda i: i.header_offset)
    cd_start = z.start_dir
spans = {}
for k, info in enumerate(infos):
    end = infos[k + 1].header_offset if k + 1 < len(infos) else cd_start
    spans[info.filename] = end - info.header_offset
json.dump({'spans': spans, 'directory': os.path.getsize('pkg/update.zip') - cd_start},
          open('pkg/facts.json', 'w'))
)";

enum class Serving { ranges, ranges_ignored, wrong_content_range, replaced_between_requests };
enum class Outcome { repaired, unrepairable, failed };

struct RepairCase {
  const char* name;
  std::vector<const char*> damaged;  // a byte changed
  std::vector<const char*> missing;  // removed
  Serving serving;
  Outcome outcome;
  const char* unrepairable = "";
  bool zip64 = false;
  const char* corrupt = "";  // a member whose stored data has a byte changed on the server
};

void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class Repair : public testing::ServedFolderTest, public ::testing::WithParamInterface<RepairCase> {
 protected:
  void SetUp() override {
    ServedFolderTest::SetUp();
    ASSERT_TRUE(scratch.isValid());
    ASSERT_TRUE(testing::run_python(scratch.path(), PACKAGE_SCRIPT));
    if (*GetParam().corrupt) {
      ASSERT_TRUE(testing::run_python(
          scratch.path(), QStringLiteral("at = data_offset('pkg/update.zip', '%1') + 100\n"
                                         "data = open('pkg/update.zip', 'rb').read()\n"
                                         "overwrite('pkg/update.zip', at, bytes([data[at] ^ 1]))\n")
                              .arg(GetParam().corrupt)));
    }
    if (GetParam().zip64) {
      ASSERT_TRUE(testing::run_python(scratch.path(), ZIP64_SCRIPT));
    }
    ASSERT_TRUE(testing::run_python(scratch.path(), FACTS_SCRIPT));
    QFile facts_file(scratch.path() + "/pkg/facts.json");
    ASSERT_TRUE(facts_file.open(QIODevice::ReadOnly));
    facts = QJsonDocument::fromJson(facts_file.readAll()).object();
    // the scratch game folder becomes the installation the package made
    for (QDirIterator it(scratch.path() + "/game", QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
      const QString from = it.next();
      const QString relative = QDir(scratch.path() + "/game").relativeFilePath(from);
      write_file(relative, read_path(from));
    }
    save_update_hashes(GameFolder());
    // a manifest edited by hand may list the launcher too; it is never replaced
    ManifestReading manifest = read_manifest();
    std::vector<std::pair<QString, QString>> entries;
    for (const ManifestEntry& entry : manifest.entries) {
      entries.emplace_back(QString::fromStdString(entry.path),
                           QString::fromStdString(entry.digest.value_or("")));
    }
    entries.emplace_back("Launcher.exe", calculate_md5("Launcher.exe"));
    write_file("update_hashes.json", manifest_text(entries));
  }

  static QByteArray read_path(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Every file of the game folder with its bytes, the manifest when asked.
  static std::map<QString, QByteArray> snapshot(bool with_manifest = true) {
    std::map<QString, QByteArray> files;
    for (QDirIterator it(".", QDir::Files | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
      const QString path = QDir(".").relativeFilePath(it.next());
      if (with_manifest || path != "update_hashes.json") files[path] = read_path(path);
    }
    return files;
  }

  void serve(Serving serving) {
    nlohmann::ordered_json route = {
        {"path", "/update/update.zip"},
        {"file", testing::HttpsTestServer::file_option(scratch.path() + "/pkg/update.zip")},
        {"ranges", true}};
    switch (serving) {
      case Serving::ranges:
        break;
      case Serving::ranges_ignored:
        route["ranges"] = "ignore";
        break;
      case Serving::wrong_content_range:
        route["content_range_offset"] = 1;
        break;
      case Serving::replaced_between_requests:
        route["replace_after"] = 1;
        route["replacement"] = {
            {"file", testing::HttpsTestServer::file_option(scratch.path() + "/pkg/other.zip")}};
        break;
    }
    server->route(route);
  }

  // Runs the job to its report; the failure's words, or nothing.
  std::optional<QString> run(RepairJob& job, std::shared_ptr<RepairJob> owner) {
    bool done = false;
    std::optional<QString> failure;
    QObject::connect(&job, &BackgroundJob::finished, [&] { done = true; });
    QObject::connect(&job, &BackgroundJob::failed, [&](const QString& message) {
      failure = message;
      done = true;
    });
    BackgroundJob::start(owner);
    EXPECT_TRUE(testing::wait_until([&] { return done; }, 20000));
    return failure;
  }

  long long span(const char* member) const { return facts["spans"].toObject()[member].toInt(); }

  QTemporaryDir scratch;
  QJsonObject facts;
};

TEST_P(Repair, MendsFromTheMembersAloneOrChangesNothing) {
  const RepairCase& c = GetParam();
  const std::map<QString, QByteArray> intact = snapshot();
  for (const char* name : c.damaged) {
    QByteArray bytes = read_file(name);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
    write_file(name, bytes);
  }
  for (const char* name : c.missing) ASSERT_TRUE(QFile::remove(name));
  const std::map<QString, QByteArray> damaged = snapshot();
  serve(c.serving);

  HttpRequest request;
  request.url = server->url("/update/update.zip");
  request.ca_bundle = server->ca_bundle();
  request.timeout_seconds = 10;
  auto job = std::make_shared<RepairJob>(GameFolder(), request);
  const std::optional<QString> failure = run(*job, job);
  if (c.outcome == Outcome::failed) {
    // the zip reader's words, and the damaged file and the manifest as they were
    ASSERT_TRUE(failure);
    EXPECT_THAT(failure->toStdString(), ::testing::HasSubstr(c.corrupt));
    EXPECT_TRUE(snapshot() == damaged) << "the folder or the manifest changed";
    return;
  }
  ASSERT_FALSE(failure) << failure->toStdString();
  const RepairJob::Report& report = job->report();

  if (c.outcome == Outcome::unrepairable) {
    EXPECT_EQ(report.outcome, RepairJob::Report::Outcome::unrepairable);
    EXPECT_EQ(report.file, c.unrepairable);
    EXPECT_TRUE(snapshot() == damaged) << "the folder or the manifest changed";
  } else {
    EXPECT_EQ(report.outcome, RepairJob::Report::Outcome::repaired);
    // the mended files, and nothing left behind
    std::map<QString, QByteArray> now = snapshot(false);
    for (auto& [path, bytes] : intact) {
      if (path != "update_hashes.json") {
        EXPECT_EQ(now[path], bytes) << path.toStdString();
      }
    }
    EXPECT_EQ(now.size() + 1, intact.size());
    // the manifest written anew, as a generation writes it
    const QByteArray manifest = read_file("update_hashes.json");
    save_update_hashes(GameFolder());
    EXPECT_EQ(manifest, read_file("update_hashes.json"));
    EXPECT_EQ(read_manifest().state, ManifestState::well_formed);
    std::vector<QString> mended;
    for (const char* name : c.damaged) mended.push_back(name);
    for (const char* name : c.missing) mended.push_back(name);
    std::vector<QString> repaired = report.repaired;
    std::sort(mended.begin(), mended.end());
    std::sort(repaired.begin(), repaired.end());
    EXPECT_THAT(repaired, ElementsAreArray(mended));
  }

  const std::vector<testing::HttpsTestServer::Served> served = server->served();
  ASSERT_FALSE(served.empty());
  if (c.serving == Serving::ranges) {
    long long sent = 0, allowed = facts["directory"].toInt() + 0xffff + 22;
    for (const char* name : c.damaged) allowed += span(name);
    for (const char* name : c.missing) allowed += span(name);
    for (const auto& one : served) {
      EXPECT_TRUE(one.range.has_value()) << "a request for the whole package";
      EXPECT_EQ(one.status, 206);
      sent += one.sent;
    }
    EXPECT_LE(sent, allowed);
    // the end, the directory before it, then one range for each member apart
    EXPECT_LE(served.size(), 2 + c.damaged.size() + c.missing.size());
    EXPECT_GE(served.size(), 2u) << "the directory lies before the last 64 KiB";
  }
  if (c.serving == Serving::replaced_between_requests) {
    // the second answer came from another package: read again from the end
    ASSERT_GE(served.size(), 3u);
    EXPECT_EQ(served[0].range, served[2].range);
    for (const auto& one : served) EXPECT_TRUE(one.range.has_value());
  }
  if (c.serving == Serving::ranges_ignored || c.serving == Serving::wrong_content_range) {
    // the whole package was downloaded, and deleted once the members were out
    EXPECT_EQ(served.back().range, std::nullopt);
    EXPECT_EQ(served.back().status, 200);
    EXPECT_FALSE(QFile::exists("update.zip"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Repair,
    ::testing::Values(
        RepairCase{"AByteChanged", {"Data/Local/m.bmd"}, {}, Serving::ranges, Outcome::repaired},
        RepairCase{"AFileMissing", {}, {"main.exe"}, Serving::ranges, Outcome::repaired},
        RepairCase{"Zip64Offsets",
                   {"Data/Local/a.bmd", "Data/Local/fill0.bmd"},
                   {"Data/Local/z.bmd"},
                   Serving::ranges,
                   Outcome::repaired,
                   "",
                   true},
        RepairCase{"SeveralFilesSpreadOverThePackage",
                   {"Data/Local/a.bmd", "Data/Local/z.bmd"},
                   {"Data/Local/m.bmd"},
                   Serving::ranges,
                   Outcome::repaired},
        RepairCase{"AFileThePackageDoesNotBring",
                   {"Data/Local/a.bmd", "extra.dll"},
                   {},
                   Serving::ranges,
                   Outcome::unrepairable,
                   "extra.dll"},
        RepairCase{"TheLauncherIsNeverReplaced",
                   {"Launcher.exe"},
                   {},
                   Serving::ranges,
                   Outcome::unrepairable,
                   "Launcher.exe"},
        RepairCase{"RangesIgnored",
                   {"Data/Local/a.bmd"},
                   {"Data/Local/z.bmd"},
                   Serving::ranges_ignored,
                   Outcome::repaired},
        RepairCase{"AnotherRangeAnswered",
                   {"Data/Local/m.bmd"},
                   {},
                   Serving::wrong_content_range,
                   Outcome::repaired},
        RepairCase{"AMemberDamagedOnTheServer",
                   {"Data/Local/m.bmd"},
                   {},
                   Serving::ranges,
                   Outcome::failed,
                   "",
                   false,
                   "Data/Local/m.bmd"},
        RepairCase{"PackageReplacedBetweenRequests",
                   {"Data/Local/m.bmd"},
                   {},
                   Serving::replaced_between_requests,
                   Outcome::repaired}),
    [](const ::testing::TestParamInfo<RepairCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor
