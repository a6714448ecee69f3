// The settings file, the game options it restores, the language switch and the
// account name, on real files with the fake platform recording every import. The panels
// are built alone in a column; the window only where it composes them: start-up and the
// language switch.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <gmock/gmock.h>

#include "launcher_fixture.h"
#include "settings/account_store.h"
#include "settings/game_options.h"
#include "settings/settings_file.h"
#include "settings/translations.h"
#include "system_fixtures.h"
#include "ui/account_box.h"
#include "ui/options_column.h"

namespace kelvanor {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const QByteArray RU =
    u8R"({"Sounds/Music OFF": "Звук и музыка выкл.", "Sounds/Music ON": "Звук и музыка вкл.",
  "Only Music ON": "Только музыка", "Only Sounds ON": "Только звуки", "START": "СТАРТ",
  "FULL CHECK": "ПРОВЕРКА", "WAIT": "ЖДИТЕ", "PRESS THE FULL CHECK BUTTON": "НАЖМИТЕ ПРОВЕРКУ",
  "Ready to launch": "Готово к запуску", "Resolution": "Разрешение", "Exit": "Выход"})";
const QByteArray BG =
    u8R"({"START": "СТАРТ!", "FULL CHECK": "ПРОВЕРКА!", "WAIT": "ИЗЧАКАЙТЕ",
  "PRESS THE FULL CHECK BUTTON": "НАТИСНЕТЕ ПРОВЕРКА", "Ready to launch": "Готово",
  "Resolution": "Резолюция", "Exit": "Изход"})";

// The options column and the account box on their own in a column, over the settings
// file, the translation of its language, the game options and the account store, and
// restored in the order of the window's start-up.
struct Panels {
  Panels(platform::Platform& os, MessageBoxes& boxes) : options(os, translations), store(os) {
    settings.load_config();
    translations.replace(load_translations(settings.text("lang").value_or(QStringLiteral("EN"))));
    option_column =
        new OptionsColumn(column, {options, settings, translations, GameFolder()}, &host);
    account_box = new AccountBox(column, settings.text("last_account").value_or(QString()),
                                 {&host, boxes, translations, store}, &host);
    option_column->apply_loaded_choices();
    account_box->load_account();
    option_column->apply_loaded_window_mode();
  }

  SettingsFile settings;
  Translations translations;
  GameOptions options;
  AccountStore store;
  // last, so that the panels go before what they work on
  QWidget host;
  QVBoxLayout* column = new QVBoxLayout(&host);
  OptionsColumn* option_column;
  AccountBox* account_box;
};

class Settings : public testing::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    for (const char* size : {"1920x1080", "800x600", "1280x1024", "1024x768", "1280x720"}) {
      write_file(QString("Launcher/resolutions/%1.reg").arg(size), "REGEDIT4");
    }
    for (const char* sound : {"MusicON", "MusicOFF", "SoundsON", "SoundsOFF"}) {
      write_file(QString("Launcher/sounds/%1.reg").arg(sound), "REGEDIT4");
    }
    write_file("Launcher/WindowModeON.reg", "REGEDIT4");
    write_file("Launcher/WindowModeOFF.reg", "REGEDIT4");
    write_file("Launcher/lang/ru.json", RU);
    write_file("Launcher/lang/bg.json", BG);
  }

  // The whole window, for what it composes.
  void start() {
    build();
    QApplication::processEvents();
  }

  void start_panels() { panels = std::make_unique<Panels>(os, boxes); }

  // A widget of the panels by its object name.
  template <class T>
  T* panel(const char* name) const {
    T* found = panels->host.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no " << name << " in the panels";
    return found;
  }

  std::vector<std::string> imports() const {
    std::vector<std::string> found;
    for (const auto& call : os.calls()) {
      // the file as named here, whatever separators the system writes
      if (call.rfind("reg import ", 0) == 0) {
        found.push_back(
            QDir::fromNativeSeparators(QString::fromStdString(call.substr(11))).toStdString());
      }
    }
    return found;
  }

  QByteArray settings_file() const { return read_file("Launcher/config.json"); }
  // the document as a fresh start would read it
  static Json saved() { return SettingsFile().load_config(); }

  std::unique_ptr<Panels> panels;
};

TEST_F(Settings, FirstStartImportsNothingAndWritesNothing) {
  start();
  EXPECT_THAT(imports(), IsEmpty());
  EXPECT_FALSE(QFile::exists("Launcher/config.json"));
  EXPECT_FALSE(os.stdout_text().find("[LANG]") != std::string::npos);
  const QComboBox* resolution = child<QComboBox>("resolution");
  QStringList items;
  for (int i = 0; i < resolution->count(); ++i) items << resolution->itemText(i);
  EXPECT_EQ(items, QStringList({"800x600", "1024x768", "1280x720", "1280x1024", "1920x1080"}));
  EXPECT_EQ(resolution->currentText(), "800x600");
  EXPECT_EQ(child<QComboBox>("lang_combo")->currentIndex(), 0);
}

TEST_F(Settings, ChoosingAResolutionImportsItAndWritesTheFiveMembers) {
  start_panels();
  panel<QComboBox>("resolution")->setCurrentText("1024x768");
  EXPECT_THAT(imports(), ElementsAre("Launcher/resolutions/1024x768.reg"));
  EXPECT_EQ(settings_file(),
            "{\r\n  \"last_resolution\": \"1024x768\",\r\n  \"last_sound_idx\": 0,\r\n"
            "  \"last_sound\": \"Sounds/Music OFF\",\r\n  \"fullscreen\": false,\r\n"
            "  \"windowed\": false\r\n}");
  os.clear_record();
  panel<QComboBox>("resolution")->setCurrentText("1024x768");  // already current: nothing happens
  EXPECT_THAT(imports(), IsEmpty());
}

TEST_F(Settings, ALanguageSwitchAsTheFirstChangeWritesLangFirst) {
  start();
  child<QComboBox>("lang_combo")->setCurrentIndex(3);
  QApplication::processEvents();
  EXPECT_EQ(settings_file(),
            "{\r\n  \"lang\": \"RU\",\r\n  \"last_resolution\": \"800x600\",\r\n"
            "  \"last_sound_idx\": 0,\r\n  \"last_sound\": \"Sounds/Music OFF\",\r\n"
            "  \"fullscreen\": false,\r\n  \"windowed\": false\r\n}");
  EXPECT_THAT(os.stdout_lines(), ::testing::Contains("[LANG] Changing language to: RU"));
  EXPECT_THAT(os.stdout_lines(), ::testing::Contains("[LANG] Language applied successfully"));
  EXPECT_EQ(child<QLabel>("res_label")->text(), u8"Разрешение");
  EXPECT_THAT(imports(), IsEmpty());  // the switch applies no sound mode
}

TEST_F(Settings, UnknownMembersKeepTheirValueAndPlace) {
  write_file("Launcher/config.json",
             R"({"zeta": {"x": [1, "y"]}, "windowed": true, "note": "keep"})");
  start_panels();
  panel<QCheckBox>("fullscreen_cb")->setChecked(true);
  EXPECT_EQ(settings_file(),
            "{\r\n  \"zeta\": {\r\n    \"x\": [\r\n      1,\r\n      \"y\"\r\n    ]\r\n  },\r\n"
            "  \"windowed\": false,\r\n  \"note\": \"keep\",\r\n"
            "  \"last_resolution\": \"800x600\",\r\n  \"last_sound_idx\": 0,\r\n"
            "  \"last_sound\": \"Sounds/Music OFF\",\r\n  \"fullscreen\": true\r\n}");
}

TEST_F(Settings, ACyrillicSoundTextIsEscapedAndReadsBackTheSame) {
  write_file("Launcher/config.json", R"({"lang": "RU"})");
  start_panels();
  panel<QComboBox>("sound_combo")->setCurrentIndex(2);
  const QByteArray text = settings_file();
  EXPECT_TRUE(
      text.contains("\"last_sound\": \"\\u0422\\u043e\\u043b\\u044c\\u043a\\u043e "
                    "\\u043c\\u0443\\u0437\\u044b\\u043a\\u0430\""))
      << text.toStdString();
  EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_EQ(text.count('\n'), text.count("\r\n"));
  EXPECT_THAT(imports(),
              ElementsAre("Launcher/sounds/MusicON.reg", "Launcher/sounds/SoundsOFF.reg"));
  EXPECT_EQ(saved()["last_sound"], u8"Только музыка");
}

TEST_F(Settings, EachSoundModeImportsItsTwoFilesInOrderAndSavesOnce) {
  start_panels();
  const std::vector<std::vector<std::string>> expected = {
      {"Launcher/sounds/MusicOFF.reg", "Launcher/sounds/SoundsOFF.reg"},
      {"Launcher/sounds/MusicON.reg", "Launcher/sounds/SoundsON.reg"},
      {"Launcher/sounds/MusicON.reg", "Launcher/sounds/SoundsOFF.reg"},
      {"Launcher/sounds/MusicOFF.reg", "Launcher/sounds/SoundsON.reg"}};
  for (int index : {1, 2, 3, 0}) {
    os.clear_record();
    QFile::remove("Launcher/config.json");
    panel<QComboBox>("sound_combo")->setCurrentIndex(index);
    EXPECT_EQ(imports(), expected[index]) << index;
    EXPECT_EQ(saved()["last_sound_idx"], index);
  }
}

TEST_F(Settings, WindowModesExcludeEachOtherAndOnlyACheckImports) {
  start_panels();
  panel<QCheckBox>("windowed_cb")->setChecked(true);
  EXPECT_THAT(imports(), ElementsAre("Launcher/WindowModeON.reg"));
  os.clear_record();
  panel<QCheckBox>("fullscreen_cb")->setChecked(true);
  EXPECT_FALSE(panel<QCheckBox>("windowed_cb")->isChecked());
  EXPECT_THAT(imports(), ElementsAre("Launcher/WindowModeOFF.reg"));
  EXPECT_EQ(saved()["fullscreen"], true);
  EXPECT_EQ(saved()["windowed"], false);
  os.clear_record();
  panel<QCheckBox>("fullscreen_cb")->setChecked(false);
  EXPECT_THAT(imports(), IsEmpty());
  EXPECT_EQ(saved()["fullscreen"], false);
  EXPECT_EQ(saved()["windowed"], false);
}

struct Restore {
  const char* name;
  const char* config;
  std::vector<std::string> imports;
  bool fullscreen = false;
  bool windowed = false;
};

class SettingsRestore : public Settings, public ::testing::WithParamInterface<Restore> {};

TEST_P(SettingsRestore, BringsTheSavedChoicesBackWithoutSaving) {
  write_file("Launcher/config.json", GetParam().config);
  const QByteArray before = settings_file();
  start();
  EXPECT_EQ(imports(), GetParam().imports);
  EXPECT_EQ(child<QCheckBox>("fullscreen_cb")->isChecked(), GetParam().fullscreen);
  EXPECT_EQ(child<QCheckBox>("windowed_cb")->isChecked(), GetParam().windowed);
  EXPECT_EQ(settings_file(), before);  // the restore never writes
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRestore,
    ::testing::Values(
        Restore{
            "everything",
            R"({"last_resolution": "1280x720", "last_sound_idx": 3, "last_sound": "x", "fullscreen": false, "windowed": true})",
            {"Launcher/resolutions/1280x720.reg", "Launcher/sounds/MusicOFF.reg",
             "Launcher/sounds/SoundsON.reg", "Launcher/WindowModeON.reg"},
            false,
            true},
        Restore{"resolution_gone_sound_still",
                R"({"last_resolution": "640x480", "last_sound_idx": 1})",
                {"Launcher/sounds/MusicON.reg", "Launcher/sounds/SoundsON.reg"}},
        Restore{
            "index_out_of_range_wins",
            R"({"last_resolution": "800x600", "last_sound_idx": 7, "last_sound": "Only Music ON"})",
            {"Launcher/resolutions/800x600.reg"}},
        Restore{"by_text_without_index",
                R"({"last_resolution": "800x600", "last_sound": "Only Music ON"})",
                {"Launcher/resolutions/800x600.reg", "Launcher/sounds/MusicON.reg",
                 "Launcher/sounds/SoundsOFF.reg"}},
        Restore{"sound_needs_a_resolution", R"({"last_sound_idx": 1})", {}},
        Restore{"both_modes_checked",
                R"({"fullscreen": true, "windowed": true})",
                {"Launcher/WindowModeOFF.reg"},
                true,
                true},
        Restore{
            "russian_text_of_an_english_start",
            u8R"({"lang": "RU", "last_resolution": "800x600", "last_sound_idx": 2, "last_sound": "Only Music ON"})",
            {"Launcher/resolutions/800x600.reg", "Launcher/sounds/MusicON.reg",
             "Launcher/sounds/SoundsOFF.reg"}},
        Restore{
            "odd_types",
            R"({"last_resolution": 5, "last_sound_idx": "two", "fullscreen": "yes", "lang": {}})",
            {"Launcher/WindowModeOFF.reg"},
            true,
            false}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadFile {
  const char* name;
  QByteArray content;
};

class BadSettingsFile : public Settings, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadSettingsFile, StartsWithDefaultsAndIsReplacedAtTheNextSave) {
  write_file("Launcher/config.json", GetParam().content);
  start_panels();
  EXPECT_EQ(panels->settings.config(), Json::object());
  EXPECT_EQ(panel<QComboBox>("resolution")->currentText(), "800x600");
  EXPECT_THAT(imports(), IsEmpty());
  panel<QComboBox>("resolution")->setCurrentText("1920x1080");
  EXPECT_EQ(saved()["last_resolution"], "1920x1080");
  EXPECT_EQ(saved().size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Files, BadSettingsFile,
                         ::testing::Values(BadFile{"not_json", "{last_resolution: 1024x768"},
                                           BadFile{"array", "[1, 2]"}, BadFile{"string", "\"x\""},
                                           BadFile{"invalid_utf8", "{\"lang\": \"\xff\"}"},
                                           BadFile{"empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files holding one member the reader must refuse (or, at the bound, take) beside a
// choice of resolution.
QByteArray with_member(const std::string& value) {
  return QByteArray::fromStdString(R"({"last_resolution": "1024x768", "notes": )" + value + "}");
}
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct HostileFile {
  const char* name;
  QByteArray content;
  bool read;  // the reader takes the document
};

void PrintTo(const HostileFile& c, std::ostream* out) { *out << c.name; }

const std::vector<HostileFile> HOSTILE_FILES = {
    {"number_overflow", with_member("1e400"), false},
    {"negative_overflow", with_member("-1e999"), false},
    {"integer_of_400_digits", with_member(std::string(400, '9')), false},
    {"nested_100000_deep", with_member(nested_arrays(100000)), false},
    {"nested_past_the_bound", with_member(nested_arrays(64)), false},
    {"nested_to_the_bound", with_member(nested_arrays(63)), true},
    {"trailing_garbage", with_member("1") + "}", false},
};

class HostileSettingsFile : public Settings, public ::testing::WithParamInterface<HostileFile> {};

TEST_P(HostileSettingsFile, IsAMalformedFileOrReadWhole) {
  write_file("Launcher/config.json", GetParam().content);
  start();
  QComboBox* resolution = child<QComboBox>("resolution");
  if (GetParam().read) {
    EXPECT_EQ(resolution->currentText(), "1024x768");
    EXPECT_THAT(imports(), ElementsAre("Launcher/resolutions/1024x768.reg"));
    resolution->setCurrentText("1920x1080");
    // the member the launcher does not use is carried along
    EXPECT_EQ(saved()["notes"], Json::parse(nested_arrays(63)));
    return;
  }
  EXPECT_EQ(resolution->currentText(), "800x600");
  EXPECT_THAT(imports(), IsEmpty());
  resolution->setCurrentText("1920x1080");
  EXPECT_EQ(saved()["last_resolution"], "1920x1080");
  EXPECT_EQ(saved().size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileSettingsFile, ::testing::ValuesIn(HOSTILE_FILES),
                         [](const auto& info) { return std::string(info.param.name); });

// The same files as translation tables: a malformed one gives the English keys.
class HostileTranslations : public Settings, public ::testing::WithParamInterface<HostileFile> {};

TEST_P(HostileTranslations, AreAMalformedTableOrReadWhole) {
  QByteArray table = GetParam().content;
  table.replace("last_resolution", "FULL CHECK");
  write_file("Launcher/lang/lt.json", table);
  write_file("Launcher/config.json", R"({"lang": "LT"})");
  start();
  EXPECT_EQ(full_check()->text(), GetParam().read ? "1024x768" : "FULL CHECK");
  EXPECT_EQ(load_translations("LT").isEmpty(), !GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileTranslations, ::testing::ValuesIn(HOSTILE_FILES),
                         [](const auto& info) { return std::string(info.param.name); });

struct FaceSwitch {
  const char* name;
  const char* button;  // the Russian face shown before the switch
  const char* after;   // the Bulgarian face after it
};

class LanguageSwitch : public Settings, public ::testing::WithParamInterface<FaceSwitch> {};

TEST_P(LanguageSwitch, RecognisesTheFaceInThePreviousLanguage) {
  write_file("Launcher/config.json", R"({"lang": "RU"})");
  start();
  full_check()->setText(QString::fromUtf8(GetParam().button));
  window->set_language("BG");
  QApplication::processEvents();
  EXPECT_EQ(full_check()->text(), QString::fromUtf8(GetParam().after));
  EXPECT_EQ(progress()->format(), u8"НАТИСНЕТЕ ПРОВЕРКА");
  EXPECT_EQ(child<QAction>("exit_action")->text(), u8"Изход");
}

INSTANTIATE_TEST_SUITE_P(Faces, LanguageSwitch,
                         ::testing::Values(FaceSwitch{"start", u8"СТАРТ", u8"СТАРТ!"},
                                           FaceSwitch{"full_check", u8"ПРОВЕРКА", u8"ПРОВЕРКА!"},
                                           FaceSwitch{"wait", u8"ЖДИТЕ", u8"ИЗЧАКАЙТЕ"},
                                           FaceSwitch{"english_key", "WAIT", u8"ИЗЧАКАЙТЕ"},
                                           FaceSwitch{"unknown_text", "Something else",
                                                      "Something else"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Settings, ReadyToLaunchStaysInThePreviousLanguageAndTheSoundItemStays) {
  write_file("Launcher/config.json", R"({"lang": "RU"})");
  start();
  progress()->setFormat(u8"Готово к запуску");
  QComboBox* sound_combo = child<QComboBox>("sound_combo");
  {
    const QSignalBlocker quiet(sound_combo);
    sound_combo->setCurrentIndex(2);
  }
  os.clear_record();
  child<QComboBox>("lang_combo")->setCurrentIndex(1);  // BG
  QApplication::processEvents();
  EXPECT_EQ(progress()->format(), u8"Готово к запуску");
  EXPECT_EQ(sound_combo->currentIndex(), 2);
  EXPECT_EQ(sound_combo->currentText(), "Only Music ON");  // BG has no such key
  EXPECT_THAT(imports(), IsEmpty());
  EXPECT_EQ(saved()["lang"], "BG");
  EXPECT_EQ(saved()["last_sound"], u8"Только музыка");  // saved before the re-text
}

TEST_F(Settings, TranslationFilesThatAreMissingMalformedOrMarkedGiveEnglish) {
  EXPECT_EQ(load_translations("RU").value("START"), u8"СТАРТ");
  write_file("Launcher/lang/lt.json", "\xEF\xBB\xBF{\"START\": \"PRADĖTI\"}");
  EXPECT_TRUE(load_translations("LT").isEmpty());
  write_file("Launcher/lang/lt.json", "{\"START\": ");
  EXPECT_TRUE(load_translations("LT").isEmpty());
  write_file("Launcher/lang/lt.json", "[\"START\"]");
  EXPECT_TRUE(load_translations("LT").isEmpty());
  EXPECT_TRUE(load_translations("DE").isEmpty());
  write_file("Launcher/lang/de.json", R"({"Add": "Hinzu"})");
  write_file("Launcher/config.json", R"({"lang": "de"})");
  start();
  EXPECT_EQ(child<QPushButton>("add_account_btn")->text(), "Hinzu");
  EXPECT_EQ(child<QLabel>("res_label")->text(), "Resolution");
  EXPECT_EQ(child<QComboBox>("lang_combo")->currentIndex(),
            0);  // a code the selector does not offer
}

class Account : public Settings {
 protected:
  const std::string key = "Software\\Farrowind\\Drakmar\\Config";
};

TEST_F(Account, TheTrimmedNameIsStoredAndTheFieldKeepsItsText) {
  start_panels();
  panel<QLineEdit>("account_input")->setText("  player one  ");
  panel<QPushButton>("add_account_btn")->click();
  EXPECT_EQ(os.registry[key]["ID"].text, "player one");
  EXPECT_EQ(panel<QLineEdit>("account_input")->text(), "  player one  ");
  EXPECT_EQ(panel<QLineEdit>("account_input")->styleSheet(), ACCOUNT_INPUT_SUCCESS_STYLE);
  EXPECT_EQ(panel<QPushButton>("add_account_btn")->styleSheet(), ADD_BUTTON_SUCCESS_STYLE);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(Account, ABlankNameWarnsAndWritesNothing) {
  start_panels();
  panel<QLineEdit>("account_input")->setText("   ");
  panel<QPushButton>("add_account_btn")->click();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].kind, "warning");
  EXPECT_EQ(boxes.shown[0].title, "Warning");
  EXPECT_EQ(boxes.shown[0].text, "Please enter an account name");
  EXPECT_TRUE(os.registry.empty());
}

TEST_F(Account, AFailedWriteGivesTheCriticalBoxAndNoFeedback) {
  start_panels();
  os.failing["RegSetValueExW"] = {5, "Access is denied."};
  panel<QLineEdit>("account_input")->setText("player");
  panel<QPushButton>("add_account_btn")->click();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].kind, "critical");
  EXPECT_EQ(boxes.shown[0].title, "Error");
  EXPECT_EQ(boxes.shown[0].text, "Failed to set account in registry: Access is denied.");
  EXPECT_EQ(panel<QLineEdit>("account_input")->styleSheet(), ACCOUNT_INPUT_NORMAL_STYLE);
}

TEST_F(Account, TwoSuccessesASecondApartEndTwoSecondsAfterTheFirst) {
  start_panels();
  panel<QLineEdit>("account_input")->setText("player");
  QElapsedTimer clock;
  clock.start();
  panel<QPushButton>("add_account_btn")->click();
  testing::wait_until([] { return false; }, 1000);
  panel<QPushButton>("add_account_btn")->click();
  EXPECT_EQ(panel<QLineEdit>("account_input")->styleSheet(), ACCOUNT_INPUT_SUCCESS_STYLE);
  ASSERT_TRUE(testing::wait_until(
      [&] { return panel<QLineEdit>("account_input")->styleSheet() == ACCOUNT_INPUT_NORMAL_STYLE; },
      3000));
  // a coarse timer may fire up to 5 % early, so 1800 ms is a safe lower bound for 2000 ms
  const qint64 elapsed = clock.elapsed();
  EXPECT_GE(elapsed, 1800);
  EXPECT_LT(elapsed, 2600);
  EXPECT_EQ(panel<QPushButton>("add_account_btn")->styleSheet(), ADD_BUTTON_NORMAL_STYLE);
}

TEST_F(Account, StartUpShowsTheRegistryNameOverTheSettingsOne) {
  write_file("Launcher/config.json", R"({"last_account": "from file"})");
  os.registry[key]["ID"] = {true, "from registry"};
  start_panels();
  EXPECT_EQ(panel<QLineEdit>("account_input")->text(), "from registry");
  EXPECT_THAT(os.stdout_lines(),
              ::testing::Contains("[ACCOUNT] Loaded account 'from registry' from registry"));
}

TEST_F(Account, WithoutAValueTheSettingsNameStays) {
  write_file("Launcher/config.json", R"({"last_account": "from file"})");
  os.registry[key] = {};
  start_panels();
  EXPECT_EQ(panel<QLineEdit>("account_input")->text(), "from file");
  EXPECT_EQ(os.stdout_text().find("Error reading account"), std::string::npos);
}

TEST_F(Account, AReadFailureIsLoggedAndTheFieldKeepsItsText) {
  write_file("Launcher/config.json", R"({"last_account": "from file"})");
  os.registry[key]["ID"] = {true, "x"};
  os.failing["RegQueryValueExW"] = {5, "Access is denied."};
  start_panels();
  EXPECT_EQ(panel<QLineEdit>("account_input")->text(), "from file");
  EXPECT_THAT(os.stdout_lines(),
              ::testing::Contains("Error reading account from registry: Access is denied."));
}

struct FolderCase {
  const char* name;
  std::vector<const char*> files;  // below the folder; "" for the folder alone
  std::vector<const char*> links;  // link name, target
  QStringList listed;
};

class ResolutionFolder : public testing::LauncherTest,
                         public ::testing::WithParamInterface<FolderCase> {};

TEST_P(ResolutionFolder, EveryEntryEndingInRegIsListed) {
  const FolderCase& c = GetParam();
  for (const char* file : c.files) {
    if (*file == '\0') {
      QDir().mkpath("Launcher/resolutions");
    } else {
      write_file(QString("Launcher/resolutions/") + file, "REGEDIT4");
    }
  }
  for (std::size_t i = 0; i + 1 < c.links.size(); i += 2) {
    const QString link = QString("Launcher/resolutions/") + c.links[i];
    if (const auto why = testing::make_link(c.links[i + 1], link)) GTEST_SKIP() << *why;
  }
  EXPECT_EQ(resolution_list("Launcher/resolutions"), c.listed);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ResolutionFolder,
    ::testing::Values(
        FolderCase{"plain_files", {"1024x768.reg", "800x600.reg"}, {}, {"800x600", "1024x768"}},
        FolderCase{"hidden_file", {".1920x1080.reg", "800x600.reg"}, {}, {"800x600", ".1920x1080"}},
        FolderCase{"hidden_file_alone", {".reg"}, {}, {""}},
        FolderCase{"link_that_leads_nowhere",
                   {"800x600.reg"},
                   {"1024x768.reg", "gone.reg"},
                   {"800x600", "1024x768"}},
        FolderCase{"folder_named_like_a_file", {"640x480.reg/inner.txt"}, {}, {"640x480"}},
        FolderCase{"other_endings", {"1024x768.REG", "1024x768.reg.txt", "notes.txt"}, {}, {}},
        FolderCase{"empty_folder", {""}, {}, {}}, FolderCase{"no_folder", {}, {}, {"800x600"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Resolutions, SortedByWidthThenHeightWithOddNamesLast) {
  EXPECT_EQ(
      sorted_resolutions({"1920x1080.reg", "800x600.reg", "1280x1024.reg", "1024x768.reg",
                          "1280x720.reg", "big.reg", "640X480.reg", "notes.txt", "1024x768.REG"}),
      QStringList({"800x600", "1024x768", "1280x720", "1280x1024", "1920x1080", "640X480", "big"}));
}

struct OptionCase {
  const char* name;
  std::function<void(GameOptions&)> apply;
  std::vector<std::string> imports;
};

class GameOptionImports : public Settings, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(GameOptionImports, ImportOnlyFilesThatExistAndKnowTheSoundsInBothLanguages) {
  Translations translations;
  translations.replace(load_translations("RU"));
  GameOptions options(os, translations);
  GetParam().apply(options);
  EXPECT_EQ(imports(), GetParam().imports);
}

INSTANTIATE_TEST_SUITE_P(
    Options, GameOptionImports,
    ::testing::Values(
        OptionCase{"resolution",
                   [](GameOptions& o) { o.apply_resolution("1280x720"); },
                   {"Launcher/resolutions/1280x720.reg"}},
        OptionCase{"missing_resolution", [](GameOptions& o) { o.apply_resolution("640x480"); }, {}},
        OptionCase{"sound_in_english",
                   [](GameOptions& o) { o.apply_sound_settings("Only Sounds ON"); },
                   {"Launcher/sounds/MusicOFF.reg", "Launcher/sounds/SoundsON.reg"}},
        OptionCase{
            "sound_in_russian",
            [](GameOptions& o) { o.apply_sound_settings(QString::fromUtf8(u8"Только музыка")); },
            {"Launcher/sounds/MusicON.reg", "Launcher/sounds/SoundsOFF.reg"}},
        OptionCase{"unknown_sound", [](GameOptions& o) { o.apply_sound_settings("Loud"); }, {}},
        OptionCase{"window_mode",
                   [](GameOptions& o) { o.run_reg_file("WindowModeON"); },
                   {"Launcher/WindowModeON.reg"}},
        OptionCase{"missing_file",
                   [](GameOptions& o) { o.import_registry_file("Launcher/none.reg"); },
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Translations, ALookupFallsBackToTheKeyAndAReaderKeepsTheTableItTook) {
  Translations translations;
  EXPECT_EQ(translations.t("START"), "START");
  translations.replace({{"START", "A"}});
  const std::shared_ptr<const TranslationTable> taken = translations.table();
  translations.replace({{"START", "B"}, {"WAIT", "C"}});
  EXPECT_EQ(taken->value("START"), "A");  // swapped, never changed in place
  EXPECT_FALSE(taken->contains("WAIT"));
  EXPECT_EQ(translations.t("START"), "B");
  EXPECT_EQ(translations.t("Exit"), "Exit");
}

}  // namespace
}  // namespace kelvanor
