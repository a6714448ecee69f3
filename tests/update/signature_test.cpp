// Whether an update may use what the host publishes beside the package: the index and,
// with a signing key, its minisign signature and this game folder's last serial. Keys and
// signatures come from the real minisign tool; the host is the HTTPS test server.
#include "update/publication.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <map>
#include <string>

#include "served_folder_fixture.h"
#include "signing_fixtures.h"

namespace kelvanor {
namespace {

using ::testing::HasSubstr;
using State = Publication::State;

enum class Key { none, built_with, damaged };
// what the host serves as index.json.minisig
enum class Signature {
  none,
  by_the_key,
  unhashed_by_the_key,  // minisign's older kind, over the message itself
  by_another_key,
  before_a_change,  // the key's, over the index as it was before it changed
  changed_comment,  // the key's, with its trusted comment altered
  damaged,
};
// what the game folder holds as its last accepted serial
enum class Accepted { nothing, serial_42, garbage, a_folder };

struct Case {
  const char* name;
  Key key;
  int index_status;  // 0: the host has no index (404)
  Signature signature;
  long long serial;
  const char* expires;  // null: none
  Accepted accepted;
  State state;
  const char* words;  // in the refusal and its log line
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const char* const LATER = "2999-01-01T00:00:00Z";
const char* const PAST = "2020-01-01T00:00:00Z";

const Case CASES[] = {
    {"signed_with_the_key", Key::built_with, 200, Signature::by_the_key, 42, LATER,
     Accepted::nothing, State::usable, ""},
    {"unhashed_signature_with_the_key", Key::built_with, 200, Signature::unhashed_by_the_key, 42,
     nullptr, Accepted::nothing, State::usable, ""},
    {"the_same_serial_again", Key::built_with, 200, Signature::by_the_key, 42, nullptr,
     Accepted::serial_42, State::usable, ""},
    {"unsigned_without_a_key", Key::none, 200, Signature::none, 7, nullptr, Accepted::nothing,
     State::usable, ""},
    {"no_index_without_a_key", Key::none, 0, Signature::none, 0, nullptr, Accepted::nothing,
     State::none, ""},
    {"host_failing_without_a_key", Key::none, 500, Signature::none, 7, nullptr, Accepted::nothing,
     State::none, ""},
    {"host_failing_with_a_key", Key::built_with, 500, Signature::by_the_key, 42, nullptr,
     Accepted::nothing, State::refused, "the server answered 500"},
    {"another_key", Key::built_with, 200, Signature::by_another_key, 42, nullptr, Accepted::nothing,
     State::refused, "made with another key"},
    {"changed_after_signing", Key::built_with, 200, Signature::before_a_change, 42, nullptr,
     Accepted::nothing, State::refused, "the file changed after signing"},
    {"trusted_comment_changed", Key::built_with, 200, Signature::changed_comment, 42, nullptr,
     Accepted::nothing, State::refused, "trusted comment does not match"},
    {"damaged_built_in_key", Key::damaged, 200, Signature::by_the_key, 42, nullptr,
     Accepted::nothing, State::refused, "the signing key is not a minisign public key"},
    {"damaged_signature", Key::built_with, 200, Signature::damaged, 42, nullptr, Accepted::nothing,
     State::refused, "not in minisign's format"},
    {"rollback", Key::built_with, 200, Signature::by_the_key, 41, nullptr, Accepted::serial_42,
     State::refused, "a rollback is refused"},
    {"expired", Key::built_with, 200, Signature::by_the_key, 42, PAST, Accepted::nothing,
     State::refused, "expired on 2020-01-01T00:00:00Z"},
    {"no_index_with_a_key", Key::built_with, 0, Signature::none, 0, nullptr, Accepted::nothing,
     State::refused, "publishes no update index"},
    {"no_signature_with_a_key", Key::built_with, 200, Signature::none, 42, nullptr,
     Accepted::nothing, State::refused, "publishes no signature"},
    {"damaged_serial_record", Key::built_with, 200, Signature::by_the_key, 42, nullptr,
     Accepted::garbage, State::refused, "holds no serial"},
    {"serial_record_is_a_folder", Key::built_with, 200, Signature::by_the_key, 42, nullptr,
     Accepted::a_folder, State::refused, "the last accepted serial cannot be read"},
};

std::string index_text(long long serial, const char* expires) {
  nlohmann::ordered_json index = {{"format", 1}, {"serial", serial}};
  if (expires) index["expires"] = expires;
  index["version"] = "1.1.0";
  index["package"] = {{"size", 300}, {"sha256", std::string(64, 'a')}};
  index["files"] = {
      {{"name", "Data/Local/a.bmd"}, {"size", 300}, {"sha256", std::string(64, 'b')}}};
  return index.dump(2) + "\n";
}

// Every file under the game folder with its bytes, to show that nothing changed.
std::map<QString, QByteArray> folder_contents() {
  std::map<QString, QByteArray> contents;
  QDirIterator it(QStringLiteral("."), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    contents[path] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<folder>");
  }
  return contents;
}

const QDateTime NOW(QDate(2026, 12, 25), QTime(12, 0), Qt::UTC);

class PublicationTest : public testing::ServedFolderTest {
 protected:
  void serve(const std::string& path, const QByteArray& body, int status = 200) {
    server->route({{"path", path}, {"status", status}, {"body", body.toStdString()}});
  }

  // the package's request, as the update makes it
  HttpRequest package_request() {
    HttpRequest request;
    request.url = server->url("/update/update.zip");
    request.ca_bundle = server->ca_bundle();
    request.timeout_seconds = 10;
    return request;
  }

  QTemporaryDir keys;
};

class PublicationDecision : public PublicationTest, public ::testing::WithParamInterface<Case> {};

TEST_P(PublicationDecision, UsesRefusesOrFindsNone) {
  const Case& c = GetParam();
  ASSERT_TRUE(keys.isValid());
  const testing::SigningKey key = testing::make_signing_key(keys.path(), "publisher");
  const QByteArray index = QByteArray::fromStdString(index_text(c.serial, c.expires));
  if (c.index_status != 0) serve("/update/index.json", index, c.index_status);

  QByteArray signature;
  switch (c.signature) {
    case Signature::none:
      break;
    case Signature::by_the_key:
      signature = testing::sign_bytes(key, keys.path(), index);
      break;
    case Signature::unhashed_by_the_key:
      signature = testing::sign_bytes(key, keys.path(), index, {"-l"});
      break;
    case Signature::by_another_key:
      signature = testing::sign_bytes(testing::make_signing_key(keys.path(), "stranger"),
                                      keys.path(), index);
      break;
    case Signature::before_a_change:
      signature =
          testing::sign_bytes(key, keys.path(), QByteArray(index).replace("1.1.0", "1.0.9"));
      break;
    case Signature::changed_comment: {
      QList<QByteArray> lines = testing::sign_bytes(key, keys.path(), index).split('\n');
      lines[2] += " and more";
      signature = lines.join('\n');
      break;
    }
    case Signature::damaged:
      signature = testing::sign_bytes(key, keys.path(), index).left(60);
      break;
  }
  if (c.signature != Signature::none) serve("/update/index.json.minisig", signature);

  switch (c.accepted) {
    case Accepted::nothing:
      break;
    case Accepted::serial_42:
      write_file("Launcher/index_serial.txt", "42");
      break;
    case Accepted::garbage:
      write_file("Launcher/index_serial.txt", "4x2");
      break;
    case Accepted::a_folder:
      ASSERT_TRUE(QDir().mkpath("Launcher/index_serial.txt"));
      break;
  }
  write_file("Data/Local/a.bmd", "the installed file");
  const std::map<QString, QByteArray> before = folder_contents();

  QString built_key;
  if (c.key == Key::built_with) built_key = key.public_key;
  if (c.key == Key::damaged) built_key = key.public_key.left(40);
  const Publication publication =
      fetch_publication(GameFolder(), package_request(), built_key, NOW);

  EXPECT_EQ(publication.state, c.state) << publication.refusal.toStdString();
  EXPECT_EQ(folder_contents(), before);
  if (c.state == State::refused) {
    EXPECT_THAT(publication.refusal.toStdString(), HasSubstr(c.words));
    EXPECT_THAT(os.stdout_lines(), ::testing::Contains(HasSubstr(c.words)));
    EXPECT_FALSE(publication.index);
  }
  if (c.state == State::usable) {
    ASSERT_TRUE(publication.index);
    EXPECT_EQ(publication.index->serial, c.serial);
    EXPECT_EQ(publication.is_signed, c.key != Key::none);
    EXPECT_EQ(publication.index->package.name,
              QString::fromStdString(server->url("/update/update.zip")));
  }
}

INSTANTIATE_TEST_SUITE_P(Publications, PublicationDecision, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// What an applied update records is what the next decision holds against a rollback.
TEST_F(PublicationTest, TheRecordedSerialRefusesAnOlderIndexLater) {
  ASSERT_TRUE(keys.isValid());
  const testing::SigningKey key = testing::make_signing_key(keys.path(), "publisher");
  const QByteArray index = QByteArray::fromStdString(index_text(42, nullptr));
  serve("/update/index.json", index);
  serve("/update/index.json.minisig", testing::sign_bytes(key, keys.path(), index));
  ASSERT_EQ(fetch_publication(GameFolder(), package_request(), key.public_key, NOW).state,
            State::usable);

  ASSERT_FALSE(record_accepted_serial(GameFolder(), 43));
  const Publication later = fetch_publication(GameFolder(), package_request(), key.public_key, NOW);
  EXPECT_EQ(later.state, State::refused);
  EXPECT_THAT(later.refusal.toStdString(), HasSubstr("serial 42, last 43"));
}

}  // namespace
}  // namespace kelvanor
