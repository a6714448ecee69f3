// The launcher's own update: a signed index on the HTTPS test server names another launcher
// version; the program is downloaded beside a stand-in of the running one, checked, and
// put in its place, or nothing changes at all.
#include "app/self_update.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/program_swap.h"
#include "platform/sha256.h"
#include "served_folder_fixture.h"
#include "signing_fixtures.h"
#include "system_fixtures.h"

namespace kelvanor {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using Outcome = LauncherUpdateCheck::Outcome;
using Json = nlohmann::ordered_json;

const QByteArray RUNNING = "the running launcher 1.0.0\n";
const QByteArray PUBLISHED = "the published launcher 1.0.1, a program of its own\n";
const char* const PROGRAM_PATH = "/update/launcher/1.0.1/Launcher.exe";
const QDateTime NOW(QDate(2026, 12, 25), QTime(12, 0), Qt::UTC);

std::string sha256_of(const QByteArray& bytes) {
  platform::Sha256 sha;
  sha.update(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return sha.hex();
}

class SelfUpdateTest : public testing::ServedFolderTest {
 protected:
  void SetUp() override {
    ServedFolderTest::SetUp();
    ASSERT_TRUE(keys.isValid());
    key = testing::make_signing_key(keys.path(), "publisher");
    program = QDir::current().absoluteFilePath("Launcher.exe");
    write_file(program, RUNNING);
    QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    serve_program(PUBLISHED);
  }

  void serve_program(const QByteArray& bytes) {
    const QString served = keys.filePath("served-Launcher.exe");
    write_file(served, bytes);
    server->route({{"path", PROGRAM_PATH},
                   {"file", testing::HttpsTestServer::file_option(served)},
                   {"ranges", true}});
  }

  // The index naming the launcher; `signer` signs it (none: unsigned).
  void publish(const Json& launcher, long long serial, const testing::SigningKey* signer) {
    const Json index = {{"format", 1},
                        {"serial", serial},
                        {"version", "1.1.0"},
                        {"package", {{"size", 300}, {"sha256", std::string(64, 'a')}}},
                        {"files", Json::array()},
                        {"launcher", launcher}};
    const QByteArray text = QByteArray::fromStdString(index.dump(2) + "\n");
    server->route({{"path", "/update/index.json"}, {"status", 200}, {"body", text.toStdString()}});
    if (signer) {
      server->route({{"path", "/update/index.json.minisig"},
                     {"status", 200},
                     {"body", testing::sign_bytes(*signer, keys.path(), text).toStdString()}});
    }
  }

  static Json launcher(const std::string& version, long long size, const std::string& sha256) {
    return {{"version", version},
            {"url", "launcher/1.0.1/Launcher.exe"},
            {"size", size},
            {"sha256", sha256}};
  }
  static Json published_launcher() {
    return launcher("1.0.1", PUBLISHED.size(), sha256_of(PUBLISHED));
  }

  SelfUpdateSetup setup(const QString& built_key) const {
    SelfUpdateSetup s;
    s.update.package_request.url = server->url("/update/update.zip");
    s.update.package_request.ca_bundle = server->ca_bundle();
    s.update.package_request.timeout_seconds = 10;
    s.update.key = built_key;
    s.update.running_version = QStringLiteral("1.0.0");
    s.update.program = program;
    s.update.now = NOW;
    s.arguments = {program.toStdString()};
    s.working_folder = QDir::currentPath();
    return s;
  }

  // Whatever stands beside the program, the program itself included.
  static QStringList beside() {
    return QDir::current().entryList({"Launcher.exe*"}, QDir::AllEntries | QDir::Hidden,
                                     QDir::Name);
  }

  // The served program's requests.
  int program_requests() {
    int count = 0;
    for (const auto& served : server->served()) count += served.path == PROGRAM_PATH;
    return count;
  }

  QTemporaryDir keys;
  testing::SigningKey key;
  QString program;
  struct Start {
    std::string program, command_line, folder;
    QByteArray file;  // what the program's file held when it was started
    std::vector<std::string> calls_before;
  };
  std::vector<Start> starts;
  platform::Status start_result = platform::Status::success();

  ProgramStart recording_start() {
    return [this](const std::string& p, const std::string& line, const std::string& folder) {
      starts.push_back({p, line, folder, read_file(QString::fromStdString(p)), os.calls()});
      return start_result;
    };
  }

  // The whole road at start-up: prepared on this thread, then replaced and started.
  bool run(const SelfUpdateSetup& s, LauncherUpdateCheck& check) {
    check = prepare_launcher_update(s.update, nullptr);
    return check.outcome == Outcome::ready && replace_and_start(os, s, check, recording_start());
  }
};

enum class Index {
  signed_new,
  signed_by_another_key,
  unsigned_new,
  same_version,
  wrong_sha256,
  size_too_small,  // the program is longer than the index says
  size_too_large,  // shorter
  older_serial,
  program_missing,
};

struct Case {
  const char* name;
  bool key_built_in;
  Index index;
  bool start_fails;
  bool replaced;
  const char* words;  // in the log, when nothing is replaced
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case CASES[] = {
    {"a_signed_index_naming_another_version", true, Index::signed_new, false, true, ""},
    {"a_signature_by_another_key", true, Index::signed_by_another_key, false, false,
     "made with another key"},
    {"an_unsigned_index", true, Index::unsigned_new, false, false, "publishes no signature"},
    {"no_key_built_in", false, Index::signed_new, false, false, ""},
    {"the_running_version", true, Index::same_version, false, false,
     "Launcher 1.0.0 is the published one"},
    {"a_wrong_sha256", true, Index::wrong_sha256, false, false, "its SHA-256 is"},
    {"more_bytes_than_the_index_says", true, Index::size_too_small, false, false, "bytes expected"},
    {"fewer_bytes_than_the_index_says", true, Index::size_too_large, false, false,
     "the index says 5000"},
    {"an_index_older_than_the_last_accepted", true, Index::older_serial, false, false,
     "a rollback is refused"},
    {"a_program_the_host_does_not_have", true, Index::program_missing, false, false,
     "File not found (HTTP 404)"},
    {"a_new_program_that_does_not_start", true, Index::signed_new, true, false,
     "did not start: the system refused"},
};

class SelfUpdateCase : public SelfUpdateTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SelfUpdateCase, ReplacesTheProgramOrLeavesItAsItWas) {
  const Case& c = GetParam();
  const testing::SigningKey stranger = testing::make_signing_key(keys.path(), "stranger");
  long long serial = 43;
  Json offered = published_launcher();
  const testing::SigningKey* signer = &key;
  switch (c.index) {
    case Index::signed_new:
      break;
    case Index::signed_by_another_key:
      signer = &stranger;
      break;
    case Index::unsigned_new:
      signer = nullptr;
      break;
    case Index::same_version:
      offered["version"] = "1.0.0";
      break;
    case Index::wrong_sha256:
      offered["sha256"] = sha256_of("other bytes");
      break;
    case Index::size_too_small:
      offered["size"] = PUBLISHED.size() - 5;
      break;
    case Index::size_too_large:
      offered["size"] = 5000;
      break;
    case Index::older_serial:
      serial = 41;
      break;
    case Index::program_missing:
      offered["url"] = "launcher/9.9.9/Launcher.exe";
      break;
  }
  write_file("Launcher/index_serial.txt", "42");
  publish(offered, serial, signer);
  if (c.start_fails) start_result = platform::Status::failure(5, "the system refused");

  LauncherUpdateCheck check;
  const bool replaced = run(setup(c.key_built_in ? key.public_key : QString()), check);

  EXPECT_EQ(replaced, c.replaced);
  if (c.replaced) {
    EXPECT_EQ(read_file(program), PUBLISHED);
    EXPECT_EQ(read_file(QString::fromStdString(old_program_path(program.toStdString()))), RUNNING);
    EXPECT_EQ(beside(), QStringList({"Launcher.exe", "Launcher.exe.old"}));
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].program, program.toStdString());
    EXPECT_EQ(starts[0].command_line, "\"" + program.toStdString() + "\"");
    EXPECT_EQ(starts[0].folder, QDir::currentPath().toStdString());
    EXPECT_EQ(starts[0].file, PUBLISHED);
    // released before the start, or the new launcher would take itself for a second one
    EXPECT_THAT(starts[0].calls_before, Contains("ReleaseMutex(QuellhavenMutex20250022)"));
    EXPECT_EQ(read_file("Launcher/index_serial.txt"), "43\r\n");
    return;
  }
  EXPECT_EQ(read_file(program), RUNNING);
  EXPECT_EQ(beside(), QStringList({"Launcher.exe"}));
  EXPECT_EQ(starts.size(), c.start_fails ? 1u : 0u);
  if (c.start_fails) {
    EXPECT_THAT(os.calls(), ::testing::ElementsAre("ReleaseMutex(QuellhavenMutex20250022)",
                                                   "CreateMutex(QuellhavenMutex20250022)"));
  } else {
    EXPECT_THAT(os.calls(), ::testing::IsEmpty());
  }
  if (!c.key_built_in) {
    // without a key not even the index is asked for
    EXPECT_THAT(server->served(), ::testing::IsEmpty());
  } else {
    EXPECT_THAT(os.stdout_lines(), Contains(HasSubstr(c.words)));
  }
  if (c.index == Index::same_version) {
    EXPECT_EQ(program_requests(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(SelfUpdate, SelfUpdateCase, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A download broken off at one start (the launcher closed during it) is taken up at the
// next, which asks only for the rest.
TEST_F(SelfUpdateTest, ADownloadBrokenOffIsTakenUpAtTheNextStart) {
  const QByteArray large = QByteArray(400000, 'p') + PUBLISHED;
  const QString served = keys.filePath("served-Launcher.exe");
  write_file(served, large);
  server->route({{"path", PROGRAM_PATH},
                 {"file", testing::HttpsTestServer::file_option(served)},
                 {"ranges", true},
                 {"stall_after_bytes", 150000},
                 {"stall_seconds", 2}});
  publish(launcher("1.0.1", large.size(), sha256_of(large)), 43, &key);
  const SelfUpdateSetup s = setup(key.public_key);

  std::atomic<bool> closing{false};
  std::thread closer([&] {
    // the bytes before the stall reach the disk while it lasts; then the launcher closes
    for (int tenth = 0; tenth < 100 && QFile(fresh_program_path(program)).size() == 0; ++tenth) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    closing = true;
  });
  const LauncherUpdateCheck broken = prepare_launcher_update(s.update, &closing);
  closer.join();
  EXPECT_EQ(broken.outcome, Outcome::failed);
  EXPECT_EQ(read_file(program), RUNNING);
  ASSERT_TRUE(QFile::exists(fresh_program_state_path(program)));
  const qint64 kept = QFile(fresh_program_path(program)).size();
  ASSERT_GT(kept, 0);

  serve_program(large);
  LauncherUpdateCheck check;
  ASSERT_TRUE(run(s, check));
  EXPECT_EQ(read_file(program), large);
  EXPECT_EQ(beside(), QStringList({"Launcher.exe", "Launcher.exe.old"}));
  const auto requests = server->served();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().range, "bytes=" + std::to_string(kept) + "-");
}

// Other accounts may write in the folder: a file put in the checked program's place
// before it moves in is found out as it lies under the program's name, and never started.
TEST_F(SelfUpdateTest, AProgramChangedAfterItsCheckIsNeverStarted) {
  publish(published_launcher(), 43, &key);
  const SelfUpdateSetup s = setup(key.public_key);
  const LauncherUpdateCheck check = prepare_launcher_update(s.update, nullptr);
  ASSERT_EQ(check.outcome, Outcome::ready);
  write_file(fresh_program_path(program), "another program");

  EXPECT_FALSE(replace_and_start(os, s, check, recording_start()));

  EXPECT_TRUE(starts.empty());
  EXPECT_EQ(read_file(program), RUNNING);
  EXPECT_EQ(beside(), QStringList({"Launcher.exe"}));
  EXPECT_THAT(os.stdout_lines(),
              Contains(HasSubstr("the new program holds 15 bytes, the index says " +
                                 std::to_string(PUBLISHED.size()))));
}

// The new program really runs: this system's process start, in the working folder, of the
// file now under the running program's name.
TEST_F(SelfUpdateTest, TheNewProgramIsStartedByTheSystem) {
  testing::write_game_stand_in(testing::GameStandIn::records_its_folder);
  const QByteArray stand_in = read_file("main.exe");
  ASSERT_FALSE(stand_in.isEmpty());
  QFile::remove("main.exe");
  serve_program(stand_in);
  publish(launcher("1.0.1", stand_in.size(), sha256_of(stand_in)), 43, &key);
  const SelfUpdateSetup s = setup(key.public_key);

  const LauncherUpdateCheck check = prepare_launcher_update(s.update, nullptr);
  ASSERT_EQ(check.outcome, Outcome::ready);
  ASSERT_TRUE(replace_and_start(os, s, check, platform_program_start(platform::native_platform())));
  ASSERT_TRUE(testing::wait_until([] { return QFile::exists("started.txt"); }, 10000));
  QThread::msleep(100);
  EXPECT_EQ(QDir::fromNativeSeparators(QString::fromUtf8(read_file("started.txt"))),
            QDir::currentPath());
  EXPECT_EQ(read_file(program), stand_in);
  EXPECT_THAT(os.stdout_lines(), Contains("[UPDATE] Launcher 1.0.1 started in place of 1.0.0"));
}

}  // namespace
}  // namespace kelvanor
