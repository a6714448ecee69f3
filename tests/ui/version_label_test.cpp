// The version label of the window: both versions, the decision and the colour.
#include <QLabel>
#include <gmock/gmock.h>

#include "info/remote_config.h"
#include "launcher_fixture.h"
#include "ui/faces.h"
#include "update/client_version.h"
#include "update/version_tracking.h"

namespace kelvanor {
namespace {

using ::testing::Contains;

// The window where it shows the label.
class VersionTracking : public testing::LauncherTest {
 protected:
  void open_window() {
    build();
    os.clear_record();
  }

  const PublishedVersion& published() const { return feature<RemoteConfig>().settings().version; }
};

struct PairCase {
  const char* name;
  const char* remote_json;  // "": member missing
  std::optional<QByteArray> local;
  bool full_check;
  const char* label;
  const char* style;  // "grey", "orange" or "" (unchanged from the start)
};

class VersionPair : public VersionTracking, public ::testing::WithParamInterface<PairCase> {};

TEST_P(VersionPair, DecidesAndLabels) {
  const PairCase& c = GetParam();
  // the translation comes with a language of its own
  write_file("Launcher/lang/bg.json", u8R"({"Unknown": "Неизвестна"})");
  open_window();
  window->set_language("BG");
  QApplication::processEvents();
  write_file("update_hashes.json", "{}");
  set_versions(*c.remote_json ? Json::parse(c.remote_json) : Json(), c.local);
  EXPECT_EQ(should_show_full_check(published()), c.full_check);
  QLabel* version_label = child<QLabel>("version_label");
  version_label->setStyleSheet("start");
  window->update_version_display();
  EXPECT_EQ(version_label->text(), QString::fromUtf8(c.label));
  const QString style = version_label->styleSheet();
  EXPECT_EQ(style, std::string(c.style) == "grey"     ? faces::VERSION_LABEL_GREY_STYLE
                   : std::string(c.style) == "orange" ? faces::VERSION_LABEL_ORANGE_STYLE
                                                      : QString("start"));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, VersionPair,
    ::testing::Values(
        PairCase{"nothing_known", "", std::nullopt, true, "Version: Неизвестна", ""},
        PairCase{"equal_with_line_break", R"("1.2.0")", QByteArray("1.2.0\n"), false,
                 "Version: 1.2.0", "grey"},
        PairCase{"number_never_equal", "1.2", QByteArray("1.2"), true, "Version: 1.2 → 1.2",
                 "orange"},
        PairCase{"blank_in_remote", R"(" 1.2.0")", QByteArray("1.2.0"), true,
                 "Version: 1.2.0 →  1.2.0", "orange"},
        PairCase{"empty_file", R"("1.2.0")", QByteArray(""), true, "Version: Unknown → 1.2.0",
                 "orange"},
        PairCase{"unreachable_config", "", QByteArray("1.2.0"), true, "Version: 1.2.0 → Unknown",
                 "orange"},
        PairCase{"null_remote", "null", std::nullopt, true, "Version: Неизвестна", ""},
        PairCase{"empty_remote_string", R"("")", QByteArray(""), true, "Version: Неизвестна", ""},
        PairCase{"false_remote", "false", QByteArray("1.0"), true, "Version: 1.0 → Unknown",
                 "orange"},
        PairCase{"number_beyond_64_bits", "18446744073709551616", QByteArray("1.0"), true,
                 "Version: 1.0 → 18446744073709552000", "orange"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LengthCase {
  const char* name;
  Json remote;
  QByteArray local;
  bool full_check;
  std::string label;
  const char* style;
  std::string line;  // a line the reads write
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class VersionLength : public VersionTracking, public ::testing::WithParamInterface<LengthCase> {};

// A version of megabytes reaches neither the label nor the log: the published one counts
// as none, the installed one as unreadable.
TEST_P(VersionLength, LongVersionsAreRefusedWithTheirLine) {
  const LengthCase& c = GetParam();
  open_window();
  write_file("update_hashes.json", "{}");
  set_versions(c.remote, c.local);
  EXPECT_EQ(should_show_full_check(published()), c.full_check);
  window->update_version_display();
  const QLabel* version_label = child<QLabel>("version_label");
  EXPECT_EQ(version_label->text().toStdString(), c.label);
  EXPECT_EQ(version_label->styleSheet(), std::string(c.style) == "grey"
                                             ? faces::VERSION_LABEL_GREY_STYLE
                                             : faces::VERSION_LABEL_ORANGE_STYLE);
  EXPECT_THAT(os.stdout_lines(), Contains(c.line));
  for (const std::string& line : os.stdout_lines())
    EXPECT_LT(line.size(), 1000u) << line.substr(0, 80);
}

const std::string SEVENS_128(128, '7');
const std::string SEVENS_129(129, '7');
const QString ZHE_128(128, QChar(0x0416));
const QString ZHE_129(129, QChar(0x0416));
const std::string IGNORED = "[VERSION] Remote version: (ignored: longer than 128 characters)";

INSTANTIATE_TEST_SUITE_P(
    Lengths, VersionLength,
    ::testing::Values(LengthCase{"published_at_the_bound", SEVENS_128,
                                 QByteArray::fromStdString(SEVENS_128), false,
                                 "Version: " + SEVENS_128, "grey",
                                 "[VERSION] Remote version: " + SEVENS_128},
                      LengthCase{"published_past_the_bound", SEVENS_129, "1.0", true,
                                 "Version: 1.0 \u2192 Unknown", "orange", IGNORED},
                      LengthCase{"published_of_20_mib", std::string(20 << 20, '7'), "1.0", true,
                                 "Version: 1.0 \u2192 Unknown", "orange", IGNORED},
                      LengthCase{"published_cyrillic_at_the_bound", ZHE_128.toStdString(),
                                 ZHE_128.toUtf8(), false, "Version: " + ZHE_128.toStdString(),
                                 "grey", "[VERSION] Remote version: " + ZHE_128.toStdString()},
                      LengthCase{"published_cyrillic_past_the_bound", ZHE_129.toStdString(), "1.0",
                                 true, "Version: 1.0 \u2192 Unknown", "orange", IGNORED},
                      LengthCase{"installed_past_the_bound", "1.0",
                                 QByteArray::fromStdString(SEVENS_129), true,
                                 "Version: Unknown \u2192 1.0", "orange",
                                 "[VERSION] Failed to read local version: the version is 129 "
                                 "characters long, more than 128"},
                      LengthCase{"installed_at_the_bound_with_blanks", "1.0",
                                 QByteArray::fromStdString(SEVENS_128) + "\r\n  ", true,
                                 "Version: " + SEVENS_128 + " \u2192 1.0", "orange",
                                 "[VERSION] Remote: 1.0, Local: " + SEVENS_128},
                      LengthCase{"installed_of_20_mib", "1.0", QByteArray(20 << 20, '7'), true,
                                 "Version: Unknown \u2192 1.0", "orange",
                                 "[VERSION] Failed to read local version: the file holds 20971520 "
                                 "bytes, more than 65536"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VersionTracking, LabelStaysOrangeWhenBothBecomeUnknown) {
  open_window();
  const QLabel* version_label = child<QLabel>("version_label");
  set_versions("1.3", QByteArray("1.2"));
  window->update_version_display();
  EXPECT_EQ(version_label->styleSheet(), faces::VERSION_LABEL_ORANGE_STYLE);
  set_versions(Json(), std::nullopt);
  window->update_version_display();
  EXPECT_EQ(version_label->text(), "Version: Unknown");
  EXPECT_EQ(version_label->styleSheet(), faces::VERSION_LABEL_ORANGE_STYLE);
}

}  // namespace
}  // namespace kelvanor
