// FULL CHECK on a client that is ready but damaged: the window repairs what the package
// brings and starts the game, or names what it cannot mend and changes nothing.
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include "served_launcher_fixture.h"
#include "ui/faces.h"
#include "update/manifest.h"
#include "zip_fixtures.h"

namespace kelvanor {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::wait_until;

struct FlowCase {
  const char* name;
  const char* damaged;       // a byte changed in it
  const char* unrepairable;  // the file the box names; empty when all is mended
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class RepairFlow : public testing::ServedLauncherTest,
                   public ::testing::WithParamInterface<FlowCase> {
 protected:
  void SetUp() override {
    ServedLauncherTest::SetUp();
    ASSERT_TRUE(scratch.isValid());
    // the installation as the package made it, and one file of the player's own
    ASSERT_TRUE(testing::run_python(scratch.path(), R"(
with zipfile.ZipFile('update.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('main.exe', b'game')
    z.writestr('Data/Local/x.bmd', bytes(range(256)) * 40)
    z.writestr('Data/Local/y.bmd', b'y' * 3000)
    z.comment = b'#' * 65535
)"));
    write_file("main.exe", "game");
    write_file("Data/Local/x.bmd", every_byte().repeated(40));
    write_file("Data/Local/y.bmd", QByteArray(3000, 'y'));
    write_file("own.dll", "a file of the player's");
    build();
    set_versions("1.1", QByteArray("1.1"));
    save_update_hashes(GameFolder());
    server->route({{"path", "/update/update.zip"},
                   {"file", testing::HttpsTestServer::file_option(scratch.path() + "/update.zip")},
                   {"ranges", true}});
  }

  static QByteArray every_byte() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i) bytes.append(static_cast<char>(i));
    return bytes;
  }

  QTemporaryDir scratch;
};

TEST_P(RepairFlow, OneClickMendsWhatThePackageBringsOrNamesWhatItCannot) {
  const FlowCase& c = GetParam();
  const QByteArray intact = read_file(c.damaged);
  QByteArray damaged = intact;
  damaged[1] = static_cast<char>(damaged[1] ^ 1);
  write_file(c.damaged, damaged);
  const QByteArray manifest = read_file("update_hashes.json");

  emit full_check()->clicked();
  ASSERT_TRUE(wait_until([&] { return full_check()->isEnabled(); }, 15000));
  for (const auto& one : server->served()) {
    if (one.path == "/update/update.zip") {
      EXPECT_TRUE(one.range.has_value());
    }
  }

  if (*c.unrepairable) {
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Integrity Error");
    EXPECT_THAT(boxes.shown[0].text.toStdString(),
                HasSubstr(std::string("\n") + c.unrepairable + "\n"));
    EXPECT_THAT(boxes.shown[0].text.toStdString(), HasSubstr("Reinstall the game"));
    EXPECT_EQ(full_check()->text(), "FULL CHECK");
    EXPECT_EQ(full_check()->styleSheet(), faces::BUTTON_DARK);
    EXPECT_EQ(read_file(c.damaged), damaged);
    EXPECT_EQ(read_file("update_hashes.json"), manifest);
    return;
  }
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(read_file(c.damaged), intact);
  EXPECT_THAT(os.stdout_lines(), Contains("[UPDATE] File modified: " + testing::native(c.damaged)));
  EXPECT_THAT(os.stdout_lines(), Contains(std::string("[UPDATE] Repaired ") + c.damaged));
  EXPECT_EQ(full_check()->text(), "START");
  EXPECT_EQ(progress()->format(), "Ready to launch");
  EXPECT_EQ(read_file("update_hashes.json"), manifest);
  emit full_check()->clicked();
  ASSERT_TRUE(wait_until([&] { return os.children().size() == 1u; }));
  EXPECT_TRUE(boxes.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RepairFlow,
                         ::testing::Values(FlowCase{"Mended", "Data/Local/x.bmd", ""},
                                           FlowCase{"NotInThePackage", "own.dll", "own.dll"}),
                         [](const ::testing::TestParamInfo<FlowCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kelvanor
