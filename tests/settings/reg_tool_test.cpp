// The demo's reg tool: what it writes into the registry store, what it refuses, and the
// log line by which the launcher's tests see each import.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kelvanor {
namespace {

namespace platform = kelvanor::platform;

enum class Encoding { utf8, utf8_bom, utf16le_bom };

struct Expected {
  const char* key;
  const char* name;
  const char* text;
};

struct Case {
  const char* label;
  Encoding encoding;
  const char* content;  // UTF-8 text as the file holds it after decoding
  int exit_code;
  std::vector<Expected> values;    // present after the import
  std::vector<Expected> absent;    // keys (and values) that must not have been written
  const char* reported = nullptr;  // a text that standard error must hold
};

const char* const KEY = "Software\\Farrowind\\Drakmar\\Config";

QByteArray encoded(const char* content, Encoding encoding) {
  const QByteArray utf8(content);
  if (encoding == Encoding::utf8) return utf8;
  if (encoding == Encoding::utf8_bom) return "\xEF\xBB\xBF" + utf8;
  QByteArray bytes("\xFF\xFE", 2);
  for (const ushort unit : QString::fromUtf8(utf8).toStdU16String()) {
    bytes.append(static_cast<char>(unit & 0xFF));
    bytes.append(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// A store of its own for each case, for this process and the tool alike.
class RegTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    setenv("XDG_CONFIG_HOME", folder_.path().toUtf8().constData(), 1);
    setenv("KELVANOR_REG_LOG", log_path().toUtf8().constData(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("KELVANOR_REG_LOG");
  }

  QString log_path() const { return folder_.path() + "/reg.log"; }
  QString store_path() const { return folder_.path() + "/kelvanor/registry.json"; }

  QString write_file(const QString& name, const QByteArray& bytes) {
    const QString path = folder_.path() + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }

  int run(const QStringList& arguments) {
    QProcess tool;
    tool.start(KELVANOR_REG_TOOL, arguments);
    if (!tool.waitForFinished(10000)) {
      tool.kill();
      tool.waitForFinished(1000);
      ADD_FAILURE() << "reg did not end within 10 s";
      return -1;
    }
    stderr_ = QString::fromUtf8(tool.readAllStandardError());
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
  }

  QByteArray read_all(const QString& path) const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir folder_;
  QString stderr_;
};

platform::ValueResult query(const char* key, const char* name) {
  platform::Platform& os = platform::native_platform();
  const platform::KeyResult opened = os.open_key(key, platform::RegistryAccess::read);
  if (!opened.status) return {opened.status, false, {}};
  platform::ValueResult value = os.query_value(opened.key, name);
  os.close_key(opened.key);
  return value;
}

void seed(const char* key, const char* name, const char* text) {
  platform::Platform& os = platform::native_platform();
  const platform::KeyResult created = os.create_key(key);
  ASSERT_TRUE(created.status) << created.status.error.message;
  ASSERT_TRUE(os.set_string_value(created.key, name, text));
  os.close_key(created.key);
}

class RegImport : public RegTool, public ::testing::WithParamInterface<Case> {};

TEST_P(RegImport, WritesTheStringValuesOrNothing) {
  const Case& c = GetParam();
  // a value from before, which a refused file must leave as it was
  seed(KEY, "Earlier", "kept");
  const QByteArray before = read_all(store_path());
  const QString file = write_file(QString(c.label) + ".reg", encoded(c.content, c.encoding));

  EXPECT_EQ(run({"import", file}), c.exit_code) << stderr_.toStdString();

  for (const Expected& e : c.values) {
    const platform::ValueResult value = query(e.key, e.name);
    EXPECT_TRUE(value.status) << e.name << ": " << value.status.error.message;
    EXPECT_TRUE(value.is_string) << e.name;
    EXPECT_EQ(value.text, e.text) << e.name;
  }
  for (const Expected& e : c.absent) {
    EXPECT_EQ(query(e.key, e.name).status.error.code, platform::NOT_FOUND_ERROR)
        << e.key << " " << e.name;
  }
  EXPECT_EQ(query(KEY, "Earlier").text, "kept");
  if (c.reported) {
    EXPECT_TRUE(stderr_.contains(c.reported)) << stderr_.toStdString();
  }
  if (c.exit_code == 0) {
    EXPECT_EQ(read_all(log_path()), ("import " + file + "\n").toUtf8());
  } else {
    EXPECT_FALSE(stderr_.isEmpty());
    EXPECT_EQ(read_all(store_path()), before);
    EXPECT_FALSE(QFile::exists(log_path()));
  }
}

#define HEADER "Windows Registry Editor Version 5.00\r\n\r\n"
#define SECTION "[HKEY_CURRENT_USER\\Software\\Farrowind\\Drakmar\\Config]\r\n"

INSTANTIATE_TEST_SUITE_P(
    Files, RegImport,
    ::testing::Values(
        Case{"utf8_crlf",
             Encoding::utf8,
             HEADER SECTION "\"Resolution\"=\"1024x768\"\r\n\"ScreenWidth\"=\"1024\"\r\n",
             0,
             {{KEY, "Resolution", "1024x768"}, {KEY, "ScreenWidth", "1024"}},
             {}},
        Case{"utf16_bom",
             Encoding::utf16le_bom,
             HEADER SECTION "\"Music\"=\"on\"\r\n\"Hero\"=\"Дракон 🐉\"\r\n",
             0,
             {{KEY, "Music", "on"}, {KEY, "Hero", "Дракон 🐉"}},
             {}},
        Case{"regedit4_utf8_bom_lf",
             Encoding::utf8_bom,
             "REGEDIT4\n\n; the game's "
             "sound\n[HKEY_CURRENT_USER\\Software\\Farrowind\\Drakmar\\Config]\n"
             "\"Sounds\"=\"off\"\n",
             0,
             {{KEY, "Sounds", "off"}},
             {}},
        Case{"escapes",
             Encoding::utf8,
             HEADER SECTION
             "\"Folder\"=\"C:\\\\Games\\\\Kelvanor\"\r\n\"Motto\"=\"say \\\"hi\\\"\"\r\n"
             "\"A\\\"B\"=\"x\"\r\n",
             0,
             {{KEY, "Folder", "C:\\Games\\Kelvanor"},
              {KEY, "Motto", "say \"hi\""},
              {KEY, "A\"B", "x"}},
             {}},
        Case{"dword_as_decimal_text",
             Encoding::utf8,
             HEADER SECTION "\"Volume\"=dword:0000001e\r\n",
             0,
             {{KEY, "Volume", "30"}},
             {}},
        Case{
            "other_root_skipped",
            Encoding::utf16le_bom,
            HEADER
            "[HKEY_LOCAL_MACHINE\\Software\\Farrowind\\Drakmar\\Machine]\r\n\"Path\"=\"C:"
            "\\\\x\"\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Farrowind\\Drakmar\\Other]\r\n\"WindowMode\"=\"on\"\r\n",
            0,
            {{"Software\\Farrowind\\Drakmar\\Other", "WindowMode", "on"}},
            {{"Software\\Farrowind\\Drakmar\\Machine", "Path", ""}},
            "skipped [HKEY_LOCAL_MACHINE\\Software\\Farrowind\\Drakmar\\Machine]"},
        Case{"malformed_line_after_a_good_value",
             Encoding::utf8,
             HEADER SECTION "\"Resolution\"=\"800x600\"\r\nResolution=800x600\r\n",
             1,
             {},
             {{KEY, "Resolution", ""}}},
        Case{"unterminated_string",
             Encoding::utf16le_bom,
             HEADER SECTION "\"Music\"=\"on\r\n",
             1,
             {},
             {{KEY, "Music", ""}}},
        Case{"unknown_escape",
             Encoding::utf8,
             HEADER SECTION "\"Folder\"=\"C:\\Games\"\r\n",
             1,
             {},
             {{KEY, "Folder", ""}}},
        Case{"no_header",
             Encoding::utf8,
             SECTION "\"Music\"=\"on\"\r\n",
             1,
             {},
             {{KEY, "Music", ""}}},
        Case{"value_before_any_section",
             Encoding::utf8,
             HEADER "\"Music\"=\"on\"\r\n" SECTION,
             1,
             {},
             {{KEY, "Music", ""}}},
        Case{"odd_utf16_bytes", Encoding::utf8, "\xFF\xFEW", 1, {}, {}},
        // the store holds valid text only: such a name would be stored as another one
        Case{"overlong_utf8",
             Encoding::utf8,
             HEADER SECTION "\"Mus\xE0\x9B\xA4ic\"=\"on\"\r\n",
             1,
             {},
             {{KEY, "Mus\xE0\x9B\xA4ic", ""}},
             "neither UTF-16"},
        Case{"utf8_surrogate",
             Encoding::utf8,
             HEADER SECTION "\"Music\"=\"\xED\xA0\x80\"\r\n",
             1,
             {},
             {{KEY, "Music", ""}},
             "neither UTF-16"},
        Case{"past_the_last_code_point",
             Encoding::utf8,
             HEADER SECTION "\"Music\"=\"\xF4\x90\x80\x80\"\r\n",
             1,
             {},
             {{KEY, "Music", ""}},
             "neither UTF-16"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

TEST_F(RegTool, LogsEachImportInOrder) {
  const QByteArray content = QByteArray(HEADER) + SECTION "\"Music\"=\"off\"\r\n";
  const QString first = write_file("MusicOFF.reg", content);
  const QString second = write_file("other.reg", content);
  ASSERT_EQ(run({"import", first}), 0);
  ASSERT_EQ(run({"import", second}), 0);
  ASSERT_EQ(run({"import", first}), 0);
  EXPECT_EQ(read_all(log_path()),
            ("import " + first + "\nimport " + second + "\nimport " + first + "\n").toUtf8());
}

TEST_F(RegTool, NamesTheFileAbsolutelyWhenGivenARelativePath) {
  write_file("relative.reg", QByteArray(HEADER) + SECTION "\"Music\"=\"on\"\r\n");
  QProcess tool;
  tool.setWorkingDirectory(folder_.path());
  tool.start(KELVANOR_REG_TOOL, {"import", "./relative.reg"});
  ASSERT_TRUE(tool.waitForFinished(10000));
  EXPECT_EQ(tool.exitCode(), 0);
  EXPECT_EQ(read_all(log_path()), ("import " + folder_.path() + "/relative.reg\n").toUtf8());
}

class RegUsage : public RegTool, public ::testing::WithParamInterface<std::vector<const char*>> {};

TEST_P(RegUsage, RefusesWithUsageAndStatusOne) {
  QStringList arguments;
  for (const char* argument : GetParam()) arguments << argument;
  EXPECT_EQ(run(arguments), 1);
  EXPECT_TRUE(stderr_.contains("usage: reg import FILE")) << stderr_.toStdString();
  EXPECT_FALSE(QFile::exists(log_path()));
}

INSTANTIATE_TEST_SUITE_P(Arguments, RegUsage,
                         ::testing::Values(std::vector<const char*>{},
                                           std::vector<const char*>{"import"},
                                           std::vector<const char*>{"export", "x.reg"},
                                           std::vector<const char*>{"import", "a.reg", "b.reg"}));

TEST_F(RegTool, AMissingFileIsAnErrorThatWritesNothing) {
  EXPECT_EQ(run({"import", folder_.path() + "/absent.reg"}), 1);
  EXPECT_TRUE(stderr_.contains("absent.reg")) << stderr_.toStdString();
  EXPECT_FALSE(QFile::exists(store_path()));
  EXPECT_FALSE(QFile::exists(log_path()));
}

}  // namespace
}  // namespace kelvanor
