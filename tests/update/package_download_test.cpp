// The download of the update package broken off and taken up again, against the HTTPS
// test server serving real packages from disk.
#include "update/package_download.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "served_folder_fixture.h"
#include "system_fixtures.h"
#include "update/update_job.h"
#include "zip_fixtures.h"

namespace kelvanor {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::HttpsTestServer;
using Json = nlohmann::ordered_json;

const char* const PACKAGE_PATH = "/update/update.zip";

class PackageDownload : public testing::ServedFolderTest {
 protected:
  void SetUp() override {
    ServedFolderTest::SetUp();
    ASSERT_TRUE(served_.isValid());
    // incompressible members, stored, so that the package's bytes are what goes over
    ASSERT_TRUE(testing::run_python(served_.path(), R"(
import random
for name, seed in (('a.zip', 1), ('b.zip', 2)):
    rng = random.Random(seed)
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_STORED) as archive:
        for member, size in (('Data/Local/x.bmd', 300000), ('Data/y.bmd', 200000),
                             ('main.exe', 100000)):
            archive.writestr(member, bytes(rng.getrandbits(8) for _ in range(size)))
)"));
    // a directory longer than the 64 KiB at the package's end
    ASSERT_TRUE(testing::run_python(served_.path(), R"(
with zipfile.ZipFile('c.zip', 'w', zipfile.ZIP_DEFLATED) as archive:
    for i in range(1200):
        archive.writestr('Data/Local/a-rather-long-folder-name/member-%04d.bmd' % i, b'%d' % i * 50)
)"));
    // a with a byte of Data/y.bmd's stored data changed: its CRC-32 no longer holds
    ASSERT_TRUE(testing::run_python(served_.path(), R"(
data = bytearray(open('a.zip', 'rb').read())
info = zipfile.ZipFile('a.zip').getinfo('Data/y.bmd')
data[info.header_offset + 30 + len(info.filename) + 1000] ^= 0xFF
open('d.zip', 'wb').write(data)
)"));
    // a as packages of more than 4 GiB have it, with the longest comment: every record's
    // offset in its Zip64 field, and the ZIP64 end records before an end record that the
    // last 64 KiB hold with nothing before it
    ASSERT_TRUE(testing::run_python(served_.path(), R"(
import struct
data = open('a.zip', 'rb').read()
end = data.rfind(b'PK\x05\x06')
count, size, start = struct.unpack('<HII', data[end + 10:end + 20])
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
comment = b'c' * 65535
end64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, len(records), start)
locator = struct.pack('<IIQI', 0x07064b50, 0, start + len(records), 1)
last = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xffff, 0xffff, 0xffffffff, 0xffffffff,
                   len(comment)) + comment
open('e.zip', 'wb').write(data[:start] + records + end64 + locator + last)
)"));
    package_a_ = read_file(served_.filePath("a.zip"));
    package_b_ = read_file(served_.filePath("b.zip"));
    ASSERT_GT(package_a_.size(), 600000);
  }

  QString package_file(char which) const { return served_.filePath(QString(which) + ".zip"); }
  long long package_size() const { return package_a_.size(); }
  long long half() const { return package_size() / 2; }

  // The route of the package: file a (or `which`), ranges, then `options` on top.
  void route_package(const Json& options, char which = 'a') {
    Json route = {{"path", PACKAGE_PATH},
                  {"file", HttpsTestServer::file_option(package_file(which))},
                  {"ranges", true}};
    for (const auto& [key, value] : options.items()) route[key] = value;
    if (route.contains("replacement")) {
      route["replacement"] = {{"file", HttpsTestServer::file_option(package_file('b'))}};
    }
    server->route(route);
  }

  HttpRequest request() const {
    HttpRequest r;
    r.url = server->url(PACKAGE_PATH);
    r.timeout_seconds = 10;
    r.ca_bundle = server->ca_bundle();
    return r;
  }

  std::optional<QString> download(std::vector<int>* percents = nullptr) {
    return download_package(GameFolder(), request(), nullptr, [&](long long done, long long total) {
      if (percents) percents->push_back(static_cast<int>(done * 100 / std::max(total, 1LL)));
    });
  }

  // Runs an update as FULL CHECK does; the failure's words, or nothing.
  std::optional<QString> run_update() {
    auto job = std::make_shared<UpdateJob>(GameFolder(), request(), nullptr);
    bool finished = false;
    QString failure;
    QObject::connect(job.get(), &BackgroundJob::finished, qApp, [&] { finished = true; });
    QObject::connect(job.get(), &BackgroundJob::failed, qApp,
                     [&](const QString& m) { failure = m; });
    BackgroundJob::start(job);
    EXPECT_TRUE(testing::wait_until([&] { return finished || !failure.isEmpty(); }, 20000));
    if (finished) return std::nullopt;
    return failure;
  }

  // The files of package `which` as python's zipfile unpacks them, by relative path.
  std::vector<std::pair<QString, QByteArray>> unpacked(char which) {
    const QString into = served_.filePath(QString("x-") + which);
    EXPECT_TRUE(QDir().mkpath(into));
    EXPECT_TRUE(
        testing::run_python(into, "zipfile.ZipFile('../" + QString(which) + ".zip').extractall()"));
    std::vector<std::pair<QString, QByteArray>> files;
    QDirIterator it(into, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      files.emplace_back(QDir(into).relativeFilePath(path), read_file(path));
    }
    return files;
  }

  long long sent_in_all() {
    long long sent = 0;
    for (const auto& r : server->served()) sent += r.sent;
    return sent;
  }

  QTemporaryDir served_;
  QByteArray package_a_;
  QByteArray package_b_;
};

// What happens between the broken first click and the second.
enum class Between { nothing, state_size, state_url, state_damaged, package_swapped };

struct ResumeCase {
  const char* name;
  const char* first_route;   // on top of the package's route, for both clicks
  const char* second_route;  // when not null, the route of the second click
  Between between;
  std::optional<std::string> range;  // what the second click asks for first
  std::vector<int> statuses;         // of the second click's requests
  char package;                      // what update.zip holds at the end
  const char* line;                  // a log line of the second click holds this

  friend void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }
};

// The first click breaks off at half the package: the first answer is reset there, the
// retry's at once, before a new byte, so the failure shows.
const ResumeCase RESUME_CASES[] = {
    {"resumes",
     "{}",
     nullptr,
     Between::nothing,
     "HALF",
     {206},
     'a',
     "[UPDATE] Download resumes at HALF of SIZE bytes"},
    {"resumes_by_date",
     R"({"etag": null})",
     nullptr,
     Between::nothing,
     "HALF",
     {206},
     'a',
     "[UPDATE] Download resumes at"},
    {"whole_body_on_resume",
     "{}",
     R"({"ranges": "ignore"})",
     Between::nothing,
     "HALF",
     {200},
     'a',
     "[UPDATE] Download starts over: the server sent the whole package"},
    {"package_replaced",
     R"({"replace_after": 2, "replacement": {}})",
     nullptr,
     Between::nothing,
     "HALF",
     {200},
     'b',
     "[UPDATE] Download starts over: the server sent the whole package"},
    {"wrong_content_range",
     "{}",
     R"({"content_range_offset": 1})",
     Between::nothing,
     "HALF",
     {206, 200},
     'a',
     "[UPDATE] Download starts over: the server answered bytes=HALF- with"},
    {"unsatisfiable",
     "{}",
     nullptr,
     Between::package_swapped,
     "BIG",
     {416, 200},
     'a',
     "[UPDATE] Download starts over: the server has no bytes from"},
    {"no_validator",
     R"({"etag": null, "last_modified": null})",
     nullptr,
     Between::nothing,
     std::nullopt,
     {200},
     'a',
     "[UPDATE] Download starts over: no saved state"},
    {"weak_etag",
     R"({"etag": "W/\"p1\"", "last_modified": null})",
     nullptr,
     Between::nothing,
     std::nullopt,
     {200},
     'a',
     "[UPDATE] Download starts over: no saved state"},
    {"state_of_another_size",
     "{}",
     nullptr,
     Between::state_size,
     std::nullopt,
     {200},
     'a',
     "[UPDATE] Download starts over: update.zip holds HALF bytes, the saved state HALF"},
    {"state_of_another_address",
     "{}",
     nullptr,
     Between::state_url,
     std::nullopt,
     {200},
     'a',
     "[UPDATE] Download starts over: the saved state is for another address"},
    {"state_damaged",
     "{}",
     nullptr,
     Between::state_damaged,
     std::nullopt,
     {200},
     'a',
     "[UPDATE] Download starts over: the saved state is damaged"},
};

class Resume : public PackageDownload, public ::testing::WithParamInterface<ResumeCase> {
 protected:
  std::string filled(std::string text) const {
    const std::pair<std::string, std::string> words[] = {
        {"SIZE", std::to_string(package_size())},
        {"HALF", std::to_string(half())},
    };
    for (const auto& [word, value] : words) {
      for (auto at = text.find(word); at != std::string::npos; at = text.find(word)) {
        text.replace(at, word.size(), value);
      }
    }
    return text;
  }
};

TEST_P(Resume, TheNextClickTakesUpOnlyWhatTheServerVouchesFor) {
  const ResumeCase& c = GetParam();
  Json first = Json::parse(c.first_route);
  first["reset_after_bytes"] = Json::array({half(), 0});
  route_package(first);

  const std::optional<QString> broken = download();
  ASSERT_TRUE(broken.has_value());
  EXPECT_THAT(HttpsTestServer::reset_words(), Contains(broken->toStdString()));
  ASSERT_EQ(QFile(GameFolder().package()).size(), half());

  switch (c.between) {
    case Between::nothing:
      break;
    case Between::state_size:
    case Between::state_url: {
      Json state = Json::parse(read_file(GameFolder().package_state()).toStdString());
      // the part on disk is as long as the state says the whole is
      if (c.between == Between::state_size) state["size"] = half();
      if (c.between == Between::state_url) state["url"] = server->url("/other/update.zip");
      write_file(GameFolder().package_state(), json_file_text(state));
      break;
    }
    case Between::state_damaged:
      write_file(GameFolder().package_state(), "{\"url\": ");
      break;
    case Between::package_swapped: {
      // the partial file grew past the package: the server cannot serve its rest
      QByteArray longer = package_a_;
      longer.append(package_a_.left(1000));
      write_file(GameFolder().package(), longer);
      Json state = Json::parse(read_file(GameFolder().package_state()).toStdString());
      state["size"] = longer.size() + 1;
      write_file(GameFolder().package_state(), json_file_text(state));
      break;
    }
  }
  if (c.second_route) {
    Json second = Json::parse(c.second_route);
    route_package(second);
  }
  const std::size_t before = server->served().size();
  os.clear_record();

  std::vector<int> percents;
  const std::optional<QString> error = download(&percents);

  ASSERT_FALSE(error) << error->toStdString();
  EXPECT_EQ(read_file(GameFolder().package()), c.package == 'a' ? package_a_ : package_b_);
  const auto served = server->served();
  ASSERT_GE(served.size(), before + 1);
  std::vector<int> statuses;
  for (std::size_t i = before; i < served.size(); ++i) statuses.push_back(served[i].status);
  EXPECT_EQ(statuses, c.statuses);
  const std::string big = "bytes=" + std::to_string(package_size() + 1000) + "-";
  EXPECT_EQ(served[before].range,
            c.range ? std::optional<std::string>(*c.range == "BIG" ? big : filled("bytes=HALF-"))
                    : std::nullopt);
  EXPECT_EQ(served[before].if_range.has_value(), c.range.has_value());
  EXPECT_THAT(os.stdout_text(), HasSubstr(filled(c.line)));
  if (std::string(c.name) == "resumes") {
    // the bar goes on from where the first click left it, and nothing is fetched twice
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 50);
    EXPECT_LE(sent_in_all(), package_size() * 105 / 100);
  }
}

INSTANTIATE_TEST_SUITE_P(PackageDownload, Resume, ::testing::ValuesIn(RESUME_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The launcher runs elevated: a link another account put in the package's place is
// replaced, and what it named keeps its bytes.
TEST_F(PackageDownload, ALinkInThePackagesPlaceCarriesNothingElsewhere) {
  route_package({});
  write_file(served_.filePath("elsewhere.dll"), "a system file");
  if (const auto why =
          testing::make_link(served_.filePath("elsewhere.dll"), GameFolder().package()))
    GTEST_SKIP() << *why;

  const std::optional<QString> error = download();

  ASSERT_FALSE(error) << error->toStdString();
  EXPECT_EQ(read_file(served_.filePath("elsewhere.dll")), "a system file");
  EXPECT_FALSE(QFileInfo(GameFolder().package()).isSymLink());
  EXPECT_EQ(read_file(GameFolder().package()), package_a_);
}

// The launcher runs elevated: a link another account puts in the part's place while the
// rest is asked for gets none of the rest, and the download starts over in a file of its own.
TEST_F(PackageDownload, ALinkPutInThePartsPlaceDuringTheResumeGetsNothing) {
  route_package({{"reset_after_bytes", Json::array({half(), 0})}});
  ASSERT_TRUE(download().has_value());
  const QByteArray part = read_file(GameFolder().package());
  ASSERT_EQ(part.size(), half());
  route_package({{"stall_before_seconds", 2}});
  const std::size_t before = server->served().size();
  os.clear_record();
  std::optional<QString> error;
  std::thread downloading([&] { error = download(); });

  const bool asked = testing::wait_until([&] { return server->served().size() > before; }, 5000);
  const QString elsewhere = served_.filePath("elsewhere.dll");
  const bool moved = QFile::rename(GameFolder().package(), elsewhere);
  const auto no_link = testing::make_link(elsewhere, GameFolder().package());
  downloading.join();

  ASSERT_TRUE(asked && moved);
  if (no_link) GTEST_SKIP() << *no_link;
  ASSERT_FALSE(error) << error->toStdString();
  EXPECT_EQ(read_file(elsewhere), part);
  EXPECT_FALSE(QFileInfo(GameFolder().package()).isSymLink());
  EXPECT_EQ(read_file(GameFolder().package()), package_a_);
  EXPECT_THAT(os.stdout_text(), HasSubstr("update.zip changed since it was looked at"));
}

// What arrived before a stall is on the disk during it, so that a launcher closed while
// it waits keeps those bytes for the next click.
TEST_F(PackageDownload, BytesBeforeAStallReachTheDiskDuringIt) {
  route_package({{"stall_after_bytes", 100000}, {"stall_seconds", 3}});
  std::optional<QString> error;
  std::thread downloading([&] { error = download(); });

  const bool on_disk =
      testing::wait_until([] { return QFileInfo(GameFolder().package()).size() == 100000; }, 2500);
  const qint64 held = QFileInfo(GameFolder().package()).size();

  downloading.join();
  EXPECT_TRUE(on_disk) << "the package held " << held << " bytes during the stall";
  ASSERT_FALSE(error) << error->toStdString();
  EXPECT_EQ(read_file(GameFolder().package()), package_a_);
}

TEST_F(PackageDownload, ABrokenConnectionIsRetriedWithoutAnotherClick) {
  route_package({{"reset_after_bytes", Json::array({half()})}});

  const std::optional<QString> error = download();

  ASSERT_FALSE(error) << error->toStdString();
  EXPECT_EQ(read_file(GameFolder().package()), package_a_);
  const auto served = server->served();
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[1].range, "bytes=" + std::to_string(half()) + "-");
  EXPECT_EQ(served[1].status, 206);
  EXPECT_LE(sent_in_all(), package_size() * 105 / 100);
  EXPECT_THAT(os.stdout_text(),
              HasSubstr("[UPDATE] Download broken off at " + std::to_string(half()) + " bytes: "));
  EXPECT_THAT(os.stdout_text(), HasSubstr("; retry 1 of 3 in 1 s"));
}

TEST_F(PackageDownload, AfterThreeRetriesTheFailureShowsAndThePartStaysForTheNextClick) {
  // every answer brings new bytes and breaks
  route_package({{"reset_after_bytes", Json::array({1000, 1000, 1000, 1000})}});

  const std::optional<QString> error = download();

  ASSERT_TRUE(error.has_value());
  EXPECT_THAT(HttpsTestServer::reset_words(), Contains(error->toStdString()));
  EXPECT_EQ(server->served().size(), 4u);
  EXPECT_THAT(os.stdout_text(), HasSubstr("retry 3 of 3 in 4 s"));
  EXPECT_EQ(read_file(GameFolder().package()), package_a_.left(4000));
  EXPECT_TRUE(QFile::exists(GameFolder().package_state()));
}

TEST_F(PackageDownload, AStopEndsThePauseBeforeARetry) {
  route_package({{"reset_after_bytes", Json::array({1000})}});
  std::atomic<bool> stop{false};

  // the stop comes while the first answer is read, before the pause begins
  const std::optional<QString> error = download_package(
      GameFolder(), request(), &stop, [&](long long done, long long) { stop = done >= 1000; });

  EXPECT_EQ(error, QString("stopped"));
  EXPECT_EQ(server->served().size(), 1u);
}

TEST_F(PackageDownload, AResumedUpdateWritesTheRightFilesAndLeavesNeitherStateNorPackage) {
  route_package({{"reset_after_bytes", Json::array({half(), 0})}});
  ASSERT_TRUE(download().has_value());
  ASSERT_TRUE(QFile::exists(GameFolder().package_state()));

  auto job = std::make_shared<UpdateJob>(GameFolder(), request(), nullptr);
  bool finished = false;
  QString failure;
  QObject::connect(job.get(), &BackgroundJob::finished, qApp, [&] { finished = true; });
  QObject::connect(job.get(), &BackgroundJob::failed, qApp, [&](const QString& m) { failure = m; });
  // for the bar's tooltip: the bytes count from those found on disk, of the whole size
  std::vector<std::pair<qint64, qint64>> transfers;
  QObject::connect(job.get(), &UpdateJob::transfer, qApp,
                   [&](qint64 done, qint64 total, qint64) { transfers.emplace_back(done, total); });
  BackgroundJob::start(job);
  ASSERT_TRUE(testing::wait_until([&] { return finished || !failure.isEmpty(); }, 20000));

  ASSERT_TRUE(finished) << failure.toStdString();
  EXPECT_FALSE(QFile::exists(GameFolder().package_state()));
  // the package is left for its removal, which the controller starts with START
  EXPECT_EQ(read_file(GameFolder().package()), package_a_);
  {
    PackageRemoval removal;
    removal.start(GameFolder());
  }
  EXPECT_FALSE(QFile::exists(GameFolder().package()));
  QDir extracted(served_.filePath("x"));
  ASSERT_TRUE(QDir().mkpath(extracted.path()));
  ASSERT_TRUE(testing::run_python(extracted.path(), "zipfile.ZipFile('../a.zip').extractall()"));
  for (const char* name : {"Data/Local/x.bmd", "Data/y.bmd", "main.exe"}) {
    EXPECT_EQ(read_file(name), read_file(extracted.filePath(name))) << name;
  }
  EXPECT_EQ(server->served().back().range, "bytes=" + std::to_string(half()) + "-");
  ASSERT_FALSE(transfers.empty());
  EXPECT_GE(transfers.front().first, half());
  EXPECT_EQ(transfers.front().second, package_size());
}

// How an update goes when the server may serve the package's end first.
struct ArrivalCase {
  const char* name;
  const char* route;              // on top of the package's route
  char served;                    // the package served first ('b' replaces it after one answer)
  char placed;                    // the package whose files the folder holds at the end; 0: none
  const char* line;               // a log line holds this
  const char* failure = nullptr;  // the failure begins with this; "RESET": the connection's
  friend void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }
};

// BIG: more than any answer sends; THREE_QUARTERS: of the body.
const ArrivalCase ARRIVAL_CASES[] = {
    {"unpacked_as_it_arrives", "{}", 'a', 'a',
     "[UPDATE] Unpacking the package as it arrives: its directory lists 3 member(s)"},
    {"directory_before_the_end", "{}", 'c', 'c',
     "[UPDATE] Unpacking the package as it arrives: its directory lists 1200 member(s)"},
    {"zip64_with_the_longest_comment", "{}", 'e', 'e',
     "[UPDATE] Unpacking the package as it arrives: its directory lists 3 member(s)"},
    {"broken_and_resumed", R"({"reset_after_bytes": ["BIG", "THREE_QUARTERS"]})", 'a', 'a',
     "[UPDATE] Download resumes at"},
    {"broken_for_good", R"({"reset_after_bytes": ["BIG", "THREE_QUARTERS", 0]})", 'a', 0,
     "[UPDATE] Update failed", "RESET"},
    {"damaged_member", "{}", 'd', 0,
     "[UPDATE] Unpacking the package as it arrives: its directory lists 3 member(s)",
     "Data/y.bmd: "},
    {"ranges_ignored", R"({"ranges": "ignore"})", 'a', 'a',
     "[UPDATE] The package is unpacked once it is whole: the server sent the whole package"},
    {"wrong_content_range", R"({"content_range_offset": 1})", 'a', 'a',
     "[UPDATE] The package is unpacked once it is whole: the server answered a"},
    {"weak_etag", R"({"etag": "W/\"p1\"", "last_modified": null})", 'a', 'a',
     "[UPDATE] The package is unpacked once it is whole: the package has no strong validator"},
    {"replaced_after_its_end", R"({"replace_after": 1, "replacement": {}})", 'a', 'b',
     "[UPDATE] The package is unpacked once it is whole: the download brought other bytes"},
};

class Arrival : public PackageDownload, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(Arrival, TheFolderHoldsOnePackageWholeOrNothingOfIt) {
  const ArrivalCase& c = GetParam();
  std::string route = c.route;
  for (const auto& [word, value] :
       {std::pair<std::string, long long>{"\"BIG\"", 1LL << 40},
        std::pair<std::string, long long>{"\"THREE_QUARTERS\"", package_size() * 3 / 4}}) {
    for (auto at = route.find(word); at != std::string::npos; at = route.find(word)) {
      route.replace(at, word.size(), std::to_string(value));
    }
  }
  route_package(Json::parse(route), c.served);
  const auto entries = [] {
    std::vector<std::string> found;
    QDirIterator it(QDir::currentPath(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found.push_back(QDir::current().relativeFilePath(it.next()).toStdString());
    std::sort(found.begin(), found.end());
    return found;
  };
  std::vector<std::string> before = entries();

  const std::optional<QString> error = run_update();

  EXPECT_THAT(os.stdout_text(), HasSubstr(c.line));
  // the package's own requests; the update asks for its index first
  auto served = server->served();
  served.erase(std::remove_if(served.begin(), served.end(),
                              [](const auto& one) { return one.path != "/update/update.zip"; }),
               served.end());
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served.front().range, "bytes=-65557");
  if (c.failure && std::string(c.failure) != "RESET") {
    // the members before it are in place, as after any failing member
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(error->toStdString(), ::testing::StartsWith(c.failure));
    EXPECT_THAT(error->toStdString(), ::testing::AnyOf(HasSubstr("CRC"), HasSubstr("crc")));
    EXPECT_FALSE(QFile::exists("Data/y.bmd"));
    const auto files = unpacked('a');
    const auto x = std::find_if(files.begin(), files.end(),
                                [](const auto& file) { return file.first == "Data/Local/x.bmd"; });
    ASSERT_NE(x, files.end());
    EXPECT_EQ(read_file("Data/Local/x.bmd"), x->second);
    return;
  }
  if (c.failure) {
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(HttpsTestServer::reset_words(), Contains(error->toStdString()));
    // the members that had arrived were unpacked, but none is placed before the whole is there
    before.insert(before.end(), {"update.zip", "update.zip.state"});
    std::sort(before.begin(), before.end());
    EXPECT_EQ(entries(), before);
    return;
  }
  ASSERT_FALSE(error) << error->toStdString();
  for (const auto& [name, bytes] : unpacked(c.placed)) {
    EXPECT_EQ(read_file(name), bytes) << name.toStdString();
  }
  EXPECT_FALSE(QFile::exists(GameFolder().package_state()));
}

INSTANTIATE_TEST_SUITE_P(PackageDownload, Arrival, ::testing::ValuesIn(ARRIVAL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The placed files are handed to the disk before the update succeeds, whether the package
// was unpacked as it arrived or once it was whole: a placed file that a link replaced
// once the last member was placed fails the flush, and the update with it.
struct FlushCase {
  const char* name;
  const char* route;  // on top of the package's route
  const char* line;   // a log line holds this
  friend void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.name; }
};

class Flushed : public PackageDownload, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(Flushed, EveryPlacedFileBeforeTheUpdateSucceeds) {
  const FlushCase& c = GetParam();
  route_package(Json::parse(c.route));
  write_file("outside.bmd", "outside");
  auto job = std::make_shared<UpdateJob>(GameFolder(), request(), nullptr);
  bool removed = true;
  std::optional<std::string> no_link;  // where this system makes no link the launcher sees
  QObject::connect(
      job.get(), &UpdateJob::extraction_step, job.get(),
      [&](int, const QString& name) {
        if (name != "main.exe") return;
        removed = QFile::remove("main.exe");
        if (removed) {
          no_link = testing::make_link(QFileInfo("outside.bmd").absoluteFilePath(), "main.exe");
        }
      },
      Qt::DirectConnection);
  bool finished = false;
  QString failure;
  QObject::connect(job.get(), &BackgroundJob::finished, qApp, [&] { finished = true; });
  QObject::connect(job.get(), &BackgroundJob::failed, qApp, [&](const QString& m) { failure = m; });
  BackgroundJob::start(job);
  ASSERT_TRUE(testing::wait_until([&] { return finished || !failure.isEmpty(); }, 20000));
  ASSERT_TRUE(removed) << "main.exe cannot be removed";
  if (no_link) GTEST_SKIP() << *no_link;
  EXPECT_THAT(os.stdout_text(), HasSubstr(c.line));
  EXPECT_FALSE(finished) << "the update succeeded over a file that was not flushed";
  EXPECT_THAT(failure.toStdString(), ::testing::StartsWith("main.exe: "));
  EXPECT_EQ(read_file("outside.bmd"), "outside");
}

const FlushCase FLUSH_CASES[] = {
    {"unpacked_as_it_arrives", "{}", "[UPDATE] Unpacking the package as it arrives"},
    {"unpacked_once_whole", R"({"ranges": "ignore"})",
     "[UPDATE] The package is unpacked once it is whole"},
};

INSTANTIATE_TEST_SUITE_P(PackageDownload, Flushed, ::testing::ValuesIn(FLUSH_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor
