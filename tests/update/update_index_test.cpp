// An update with the publisher's index beside the package, against the HTTPS test server:
// what a signing key refuses, what a bad index fails, and which members the update fetches
// when only a few files differ.
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "served_folder_fixture.h"
#include "signing_fixtures.h"
#include "update/update_job.h"
#include "update/update_run.h"
#include "zip_fixtures.h"

namespace kelvanor {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

// Forty files, two of which the installed client has in another form (5 %), a folder
// member and the launcher, which an update never replaces. Incompressible members keep
// the fetched bytes those of the members. facts.json holds what the index says.
const char* const PACKAGE_SCRIPT = R"(
import hashlib, json, random
rng = random.Random(20)
names = ['Data/Local/f%02d.bmd' % i for i in range(38)] + ['main.exe', 'game.dll']
new = {n: rng.randbytes(20000 + 100 * i) for i, n in enumerate(names)}
old = dict(new)
old['Data/Local/f07.bmd'] = rng.randbytes(15000)
old['Data/Local/f30.bmd'] = rng.randbytes(19000)
os.makedirs('pkg', exist_ok=True)
with zipfile.ZipFile('pkg/update.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('Data/', b'')
    for n in names: z.writestr(n, new[n])
    z.writestr('Launcher.exe', rng.randbytes(3000))
for n in names:
    put('old/' + n, old[n])
    put('new/' + n, new[n])
put('old/Launcher.exe', b'the running launcher')
with zipfile.ZipFile('pkg/update.zip') as z:
    files = [{'name': i.filename, 'size': i.file_size, 'compressed': i.compress_size,
              'sha256': hashlib.sha256(new[i.filename]).hexdigest()}
             for i in z.infolist() if not i.is_dir() and i.filename != 'Launcher.exe']
data = open('pkg/update.zip', 'rb').read()
json.dump({'files': files, 'size': len(data), 'sha256': hashlib.sha256(data).hexdigest()},
          open('facts.json', 'w'))
)";

const char* const CHANGED_A = "Data/Local/f07.bmd";
const char* const CHANGED_B = "Data/Local/f30.bmd";
const QDateTime NOW(QDate(2026, 12, 25), QTime(12, 0), Qt::UTC);
const char* const PAST = "2020-01-01T00:00:00Z";
const char* const LATER = "2999-01-01T00:00:00Z";

class UpdateIndex : public testing::ServedFolderTest {
 protected:
  void SetUp() override {
    ServedFolderTest::SetUp();
    ASSERT_TRUE(scratch.isValid());
    ASSERT_TRUE(testing::run_python(scratch.path(), PACKAGE_SCRIPT));
    QFile facts_file(scratch.filePath("facts.json"));
    ASSERT_TRUE(facts_file.open(QIODevice::ReadOnly));
    facts = QJsonDocument::fromJson(facts_file.readAll()).object();
    for (QDirIterator it(scratch.filePath("old"), QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
      const QString from = it.next();
      write_file(QDir(scratch.filePath("old")).relativeFilePath(from), read_file(from));
    }
    key = testing::make_signing_key(scratch.path(), "publisher");
  }

  // The index of the package as its publisher writes it.
  Json index(long long serial = 5, const char* expires = LATER) const {
    Json document = {{"format", 1}, {"serial", serial}};
    if (expires) document["expires"] = expires;
    document["version"] = "2.0.0";
    document["package"] = {{"size", facts["size"].toInt()},
                           {"sha256", facts["sha256"].toString().toStdString()}};
    document["files"] = Json::array();
    for (const QJsonValue& file : facts["files"].toArray()) {
      const QJsonObject f = file.toObject();
      document["files"].push_back({{"name", f["name"].toString().toStdString()},
                                   {"size", f["size"].toInt()},
                                   {"sha256", f["sha256"].toString().toStdString()}});
    }
    return document;
  }

  void serve_text(const std::string& path, const QByteArray& body) {
    server->route({{"path", path}, {"body", body.toStdString()}});
  }

  // The package (its ranges unless `ranges` is false), the index and its signature.
  void serve(const QByteArray& index_text, const std::optional<QByteArray>& signature,
             bool ranges = true) {
    Json route = {
        {"path", "/update/update.zip"},
        {"file", testing::HttpsTestServer::file_option(scratch.filePath("pkg/update.zip"))},
        {"ranges", ranges ? Json(true) : Json("ignore")}};
    server->route(route);
    serve_text("/update/index.json", index_text);
    if (signature) serve_text("/update/index.json.minisig", *signature);
  }

  QByteArray signed_by(const testing::SigningKey& signer, const QByteArray& text) {
    return testing::sign_bytes(signer, scratch.path(), text);
  }

  // Runs the update; the failure's words, or nothing. `steps` gets the members placed.
  std::optional<QString> run_update(const QString& built_key,
                                    std::vector<QString>* steps = nullptr) {
    HttpRequest request;
    request.url = server->url("/update/update.zip");
    request.ca_bundle = server->ca_bundle();
    request.timeout_seconds = 10;
    auto job =
        std::make_shared<UpdateJob>(GameFolder(), request, update, UpdateTrust{built_key, NOW});
    bool finished = false;
    std::optional<QString> failure;
    QObject::connect(job.get(), &UpdateJob::extraction_step, qApp, [&](int, const QString& name) {
      if (steps) steps->push_back(name);
    });
    QObject::connect(job.get(), &BackgroundJob::finished, qApp, [&] { finished = true; });
    QObject::connect(job.get(), &BackgroundJob::failed, qApp,
                     [&](const QString& message) { failure = message; });
    BackgroundJob::start(job);
    EXPECT_TRUE(testing::wait_until([&] { return finished || failure; }, 30000));
    // the last steps' reports come before the finish
    QCoreApplication::processEvents();
    return failure;
  }

  // Every file of the game folder with its bytes; a package left for the next try is no
  // game file.
  static std::map<QString, QByteArray> snapshot() {
    std::map<QString, QByteArray> files;
    for (QDirIterator it(".", QDir::Files | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
      const QString path = QDir(".").relativeFilePath(it.next());
      if (path != "update.zip" && path != "update.zip.state") files[path] = read_file(path);
    }
    return files;
  }

  // The game folder as a whole update leaves it: the package's files over the old ones.
  std::map<QString, QByteArray> updated() const {
    std::map<QString, QByteArray> files;
    for (const char* which : {"old", "new"}) {
      const QString root = scratch.filePath(which);
      for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        files[QDir(root).relativeFilePath(path)] = read_file(path);
      }
    }
    return files;
  }

  // The compressed bytes of the named members.
  long long compressed(const std::vector<std::string>& names) const {
    long long bytes = 0;
    for (const QJsonValue& file : facts["files"].toArray()) {
      const QJsonObject f = file.toObject();
      for (const std::string& name : names) {
        if (f["name"].toString().toStdString() == name) bytes += f["compressed"].toInt();
      }
    }
    return bytes;
  }

  QTemporaryDir scratch;
  QJsonObject facts;
  testing::SigningKey key;
  std::shared_ptr<UpdateRun> update = std::make_shared<UpdateRun>();
};

// With a key, a publication that may not be trusted refuses the update before anything.
enum class Served { signed_index, by_another_key, changed_after_signing, no_signature, no_index };

struct RefusalCase {
  const char* name;
  Served served;
  long long serial;
  const char* expires;
  const char* accepted;  // the last accepted serial in the game folder, or null
  const char* words;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public UpdateIndex, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, ChangesNothingAndSaysWhy) {
  const RefusalCase& c = GetParam();
  if (c.accepted) write_file("Launcher/index_serial.txt", c.accepted);
  const QByteArray text = QByteArray::fromStdString(index(c.serial, c.expires).dump(2));
  std::optional<QByteArray> signature;
  if (c.served == Served::signed_index) signature = signed_by(key, text);
  if (c.served == Served::by_another_key) {
    signature = signed_by(testing::make_signing_key(scratch.path(), "stranger"), text);
  }
  if (c.served == Served::changed_after_signing) {
    signature = signed_by(key, QByteArray::fromStdString(index(c.serial + 1, c.expires).dump(2)));
  }
  serve(text, signature);
  if (c.served == Served::no_index)
    server->route({{"path", "/update/index.json"}, {"status", 404}});
  const std::map<QString, QByteArray> before = snapshot();

  const std::optional<QString> failure = run_update(key.public_key);

  ASSERT_TRUE(failure);
  EXPECT_THAT(failure->toStdString(), HasSubstr(c.words));
  EXPECT_THAT(os.stdout_text(), HasSubstr("[UPDATE] Update refused: "));
  EXPECT_TRUE(snapshot() == before) << "a game file changed";
  for (const auto& one : server->served()) EXPECT_NE(one.path, "/update/update.zip");
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusal,
                         ::testing::Values(RefusalCase{"AnotherKey", Served::by_another_key, 5,
                                                       LATER, nullptr, "made with another key"},
                                           RefusalCase{"ChangedAfterSigning",
                                                       Served::changed_after_signing, 5, LATER,
                                                       nullptr, "the file changed after signing"},
                                           RefusalCase{"Rollback", Served::signed_index, 5, LATER,
                                                       "6\r\n", "a rollback is refused"},
                                           RefusalCase{"Expired", Served::signed_index, 5, PAST,
                                                       nullptr, "expired on 2020-01-01T00:00:00Z"},
                                           RefusalCase{"NoIndex", Served::no_index, 5, LATER,
                                                       nullptr, "publishes no update index"},
                                           RefusalCase{"NoSignature", Served::no_signature, 5,
                                                       LATER, nullptr, "publishes no signature"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An index that cannot be used, or a package that is not the one it vouches for, fails the
// update with nothing placed.
struct FaultCase {
  const char* name;
  void (*edit)(Json& index);
  bool ranges;
  bool with_key;
  const char* words;
  const char* raw = nullptr;  // served instead of the index
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Fault : public UpdateIndex, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Fault, FailsWithNothingPlaced) {
  const FaultCase& c = GetParam();
  Json document = index();
  c.edit(document);
  const QByteArray text = c.raw ? QByteArray(c.raw) : QByteArray::fromStdString(document.dump(2));
  serve(text, c.with_key ? std::optional<QByteArray>(signed_by(key, text)) : std::nullopt,
        c.ranges);
  const std::map<QString, QByteArray> before = snapshot();

  const std::optional<QString> failure = run_update(c.with_key ? key.public_key : QString());

  ASSERT_TRUE(failure);
  EXPECT_THAT(failure->toStdString(), HasSubstr(c.words));
  EXPECT_TRUE(snapshot() == before) << "a game file changed";
  EXPECT_FALSE(QFile::exists("Launcher/index_serial.txt"));
}

void wrong_digest(Json& index) {
  // the same size, so that the package's directory agrees: only its bytes tell
  for (Json& file : index["files"]) {
    if (file["name"] == CHANGED_B) file["sha256"] = std::string(64, 'c');
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fault,
    ::testing::Values(FaultCase{"Malformed", [](Json&) {}, true, false,
                                "The update index cannot be used", "{\"format\": 1, "},
                      FaultCase{
                          "NotHttps",
                          [](Json& i) { i["package"]["url"] = "http://example.com/update.zip"; },
                          true, false, "url is not an https URL"},
                      FaultCase{"AMemberMissingFromTheIndex", [](Json& i) { i["files"].erase(3); },
                                true, false, "is not in the index"},
                      FaultCase{"AnExtraFileInTheIndex",
                                [](Json& i) {
                                  i["files"].push_back({{"name", "extra.dll"},
                                                        {"size", 1},
                                                        {"sha256", std::string(64, 'd')}});
                                },
                                true, false, "extra.dll is not in the package"},
                      FaultCase{"AnotherSize", [](Json& i) { i["files"][0]["size"] = 1; }, true,
                                false, "bytes, the index says 1"},
                      FaultCase{"AFetchedMemberWithAnotherDigest", wrong_digest, true, true,
                                "Data/Local/f30.bmd: its SHA-256 is"},
                      FaultCase{"AnotherDigestInTheWholePackage", wrong_digest, false, false,
                                "Data/Local/f30.bmd: its SHA-256 is"},
                      FaultCase{"AWholePackageThatIsNotTheIndexOne",
                                [](Json& i) { i["package"]["sha256"] = std::string(64, 'e'); },
                                false, true, "The update package does not match its index"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the update fetches when the folder already holds most of the package's files.
enum class Before { two_changed, one_missing_too, same_size_other_bytes };

struct DeltaCase {
  const char* name;
  Before before;
  bool ranges;
  bool with_key;
  std::vector<std::string> fetched;  // the members placed
};

void PrintTo(const DeltaCase& c, std::ostream* os) { *os << c.name; }

class Delta : public UpdateIndex, public ::testing::WithParamInterface<DeltaCase> {};

TEST_P(Delta, FetchesOnlyWhatDiffersAndEndsAsAWholeUpdate) {
  const DeltaCase& c = GetParam();
  if (c.before == Before::one_missing_too) {
    ASSERT_TRUE(QFile::remove("main.exe"));
  }
  if (c.before == Before::same_size_other_bytes) {
    // the two changed files put right, then one byte of another changed in place
    for (const char* name : {CHANGED_A, CHANGED_B}) {
      write_file(name, read_file(scratch.filePath(QString("new/") + name)));
    }
    QByteArray bytes = read_file("game.dll");
    bytes[100] = static_cast<char>(bytes[100] ^ 1);
    write_file("game.dll", bytes);
  }
  const QByteArray text = QByteArray::fromStdString(index(7).dump(2));
  serve(text, c.with_key ? std::optional<QByteArray>(signed_by(key, text)) : std::nullopt,
        c.ranges);
  std::vector<QString> steps;

  const std::optional<QString> failure =
      run_update(c.with_key ? key.public_key : QString(), &steps);

  ASSERT_FALSE(failure) << failure->toStdString();
  std::vector<QString> wanted;
  for (const std::string& name : c.fetched) wanted.push_back(QString::fromStdString(name));
  EXPECT_EQ(steps, wanted);
  std::map<QString, QByteArray> now = snapshot();
  // the files themselves; what the launcher records beside them is looked at below
  now.erase("Launcher/index_serial.txt");
  EXPECT_TRUE(now == updated()) << "the folder is not what a whole update leaves";
  EXPECT_EQ(update->version(), QString("2.0.0"));
  EXPECT_EQ(read_file("Launcher/index_serial.txt"),
            c.with_key ? QByteArray("7\r\n") : QByteArray());
  EXPECT_EQ(update->take_written().size(), c.fetched.size());

  std::vector<testing::HttpsTestServer::Served> package;
  for (const auto& one : server->served()) {
    if (one.path == "/update/update.zip") package.push_back(one);
  }
  ASSERT_FALSE(package.empty());
  if (!c.ranges) {
    EXPECT_EQ(package.back().status, 200);
    return;
  }
  // the end with the central directory first, then the members alone: within a tenth of
  // their compressed bytes, which their local headers take
  EXPECT_EQ(package.front().range, "bytes=-65557");
  long long members = 0;
  for (std::size_t k = 1; k < package.size(); ++k) {
    EXPECT_EQ(package[k].status, 206);
    members += package[k].sent;
  }
  EXPECT_LE(static_cast<double>(members), 1.1 * static_cast<double>(compressed(c.fetched)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Delta,
    ::testing::Values(
        DeltaCase{"FivePercentChanged", Before::two_changed, true, true, {CHANGED_A, CHANGED_B}},
        DeltaCase{"AFileMissing",
                  Before::one_missing_too,
                  true,
                  false,
                  {CHANGED_A, CHANGED_B, "main.exe"}},
        DeltaCase{"SameSizeOtherBytes", Before::same_size_other_bytes, true, true, {"game.dll"}},
        DeltaCase{"NoRangeSupport", Before::two_changed, false, true, {CHANGED_A, CHANGED_B}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor
