// The settings file, the game options it restores, the language switch and the
// account name, on real files with the fake platform recording every import.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <gmock/gmock.h>

#include "launcher_fixture.h"
#include "settings/account.h"
#include "settings/game_options.h"

namespace kelvanor {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const QByteArray RU = u8R"({"Sounds/Music OFF": "Звук и музыка выкл.", "Sounds/Music ON": "Звук и музыка вкл.",
  "Only Music ON": "Только музыка", "Only Sounds ON": "Только звуки", "START": "СТАРТ",
  "FULL CHECK": "ПРОВЕРКА", "WAIT": "ЖДИТЕ", "PRESS THE FULL CHECK BUTTON": "НАЖМИТЕ ПРОВЕРКУ",
  "Ready to launch": "Готово к запуску", "Resolution": "Разрешение", "Exit": "Выход"})";
const QByteArray BG = u8R"({"START": "СТАРТ!", "FULL CHECK": "ПРОВЕРКА!", "WAIT": "ИЗЧАКАЙТЕ",
  "PRESS THE FULL CHECK BUTTON": "НАТИСНЕТЕ ПРОВЕРКА", "Ready to launch": "Готово",
  "Resolution": "Резолюция", "Exit": "Изход"})";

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

  void start() {
    build();
    QApplication::processEvents();
  }

  std::vector<std::string> imports() const {
    std::vector<std::string> found;
    for (const auto& call : os.calls()) {
      // the file as named here, whatever separators the system writes
      if (call.rfind("reg import ", 0) == 0) {
        found.push_back(QDir::fromNativeSeparators(QString::fromStdString(call.substr(11))).toStdString());
      }
    }
    return found;
  }

  QByteArray settings_file() const { return read_file("Launcher/config.json"); }
};

TEST_F(Settings, FirstStartImportsNothingAndWritesNothing) {
  start();
  EXPECT_THAT(imports(), IsEmpty());
  EXPECT_FALSE(QFile::exists("Launcher/config.json"));
  EXPECT_FALSE(os.stdout_text().find("[LANG]") != std::string::npos);
  QStringList items;
  for (int i = 0; i < window->resolution->count(); ++i) items << window->resolution->itemText(i);
  EXPECT_EQ(items, QStringList({"800x600", "1024x768", "1280x720", "1280x1024", "1920x1080"}));
  EXPECT_EQ(window->resolution->currentText(), "800x600");
  EXPECT_EQ(window->lang_combo->currentIndex(), 0);
}

TEST_F(Settings, ChoosingAResolutionImportsItAndWritesTheFiveMembers) {
  start();
  window->resolution->setCurrentText("1024x768");
  EXPECT_THAT(imports(), ElementsAre("Launcher/resolutions/1024x768.reg"));
  EXPECT_EQ(settings_file(), "{\r\n  \"last_resolution\": \"1024x768\",\r\n  \"last_sound_idx\": 0,\r\n"
                             "  \"last_sound\": \"Sounds/Music OFF\",\r\n  \"fullscreen\": false,\r\n"
                             "  \"windowed\": false\r\n}");
  os.clear_record();
  window->resolution->setCurrentText("1024x768");  // already current: nothing happens
  EXPECT_THAT(imports(), IsEmpty());
}

TEST_F(Settings, ALanguageSwitchAsTheFirstChangeWritesLangFirst) {
  start();
  window->lang_combo->setCurrentIndex(3);
  QApplication::processEvents();
  EXPECT_EQ(settings_file(), "{\r\n  \"lang\": \"RU\",\r\n  \"last_resolution\": \"800x600\",\r\n"
                             "  \"last_sound_idx\": 0,\r\n  \"last_sound\": \"Sounds/Music OFF\",\r\n"
                             "  \"fullscreen\": false,\r\n  \"windowed\": false\r\n}");
  EXPECT_THAT(os.stdout_lines(), ::testing::Contains("[LANG] Changing language to: RU"));
  EXPECT_THAT(os.stdout_lines(), ::testing::Contains("[LANG] Language applied successfully"));
  EXPECT_EQ(window->res_label->text(), u8"Разрешение");
  EXPECT_THAT(imports(), IsEmpty());  // the switch applies no sound mode
}

TEST_F(Settings, UnknownMembersKeepTheirValueAndPlace) {
  write_file("Launcher/config.json", R"({"zeta": {"x": [1, "y"]}, "windowed": true, "note": "keep"})");
  start();
  window->fullscreen_cb->setChecked(true);
  EXPECT_EQ(settings_file(), "{\r\n  \"zeta\": {\r\n    \"x\": [\r\n      1,\r\n      \"y\"\r\n    ]\r\n  },\r\n"
                             "  \"windowed\": false,\r\n  \"note\": \"keep\",\r\n"
                             "  \"last_resolution\": \"800x600\",\r\n  \"last_sound_idx\": 0,\r\n"
                             "  \"last_sound\": \"Sounds/Music OFF\",\r\n  \"fullscreen\": true\r\n}");
}

TEST_F(Settings, ACyrillicSoundTextIsEscapedAndReadsBackTheSame) {
  write_file("Launcher/config.json", R"({"lang": "RU"})");
  start();
  window->sound_combo->setCurrentIndex(2);
  const QByteArray text = settings_file();
  EXPECT_TRUE(text.contains("\"last_sound\": \"\\u0422\\u043e\\u043b\\u044c\\u043a\\u043e "
                            "\\u043c\\u0443\\u0437\\u044b\\u043a\\u0430\"")) << text.toStdString();
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_EQ(text.count('\n'), text.count("\r\n"));
  EXPECT_THAT(imports(), ElementsAre("Launcher/sounds/MusicON.reg", "Launcher/sounds/SoundsOFF.reg"));
  EXPECT_EQ(window->load_config()["last_sound"], u8"Только музыка");
}

TEST_F(Settings, EachSoundModeImportsItsTwoFilesInOrderAndSavesOnce) {
  start();
  const std::vector<std::vector<std::string>> expected = {
      {"Launcher/sounds/MusicOFF.reg", "Launcher/sounds/SoundsOFF.reg"},
      {"Launcher/sounds/MusicON.reg", "Launcher/sounds/SoundsON.reg"},
      {"Launcher/sounds/MusicON.reg", "Launcher/sounds/SoundsOFF.reg"},
      {"Launcher/sounds/MusicOFF.reg", "Launcher/sounds/SoundsON.reg"}};
  for (int index : {1, 2, 3, 0}) {
    os.clear_record();
    QFile::remove("Launcher/config.json");
    window->sound_combo->setCurrentIndex(index);
    EXPECT_EQ(imports(), expected[index]) << index;
    EXPECT_EQ(window->load_config()["last_sound_idx"], index);
  }
}

TEST_F(Settings, WindowModesExcludeEachOtherAndOnlyACheckImports) {
  start();
  window->windowed_cb->setChecked(true);
  EXPECT_THAT(imports(), ElementsAre("Launcher/WindowModeON.reg"));
  os.clear_record();
  window->fullscreen_cb->setChecked(true);
  EXPECT_FALSE(window->windowed_cb->isChecked());
  EXPECT_THAT(imports(), ElementsAre("Launcher/WindowModeOFF.reg"));
  EXPECT_EQ(window->load_config()["fullscreen"], true);
  EXPECT_EQ(window->load_config()["windowed"], false);
  os.clear_record();
  window->fullscreen_cb->setChecked(false);
  EXPECT_THAT(imports(), IsEmpty());
  EXPECT_EQ(window->load_config()["fullscreen"], false);
  EXPECT_EQ(window->load_config()["windowed"], false);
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
  EXPECT_EQ(window->fullscreen_cb->isChecked(), GetParam().fullscreen);
  EXPECT_EQ(window->windowed_cb->isChecked(), GetParam().windowed);
  EXPECT_EQ(settings_file(), before);  // the restore never writes
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRestore,
    ::testing::Values(
        Restore{"everything",
                R"({"last_resolution": "1280x720", "last_sound_idx": 3, "last_sound": "x", "fullscreen": false, "windowed": true})",
                {"Launcher/resolutions/1280x720.reg", "Launcher/sounds/MusicOFF.reg",
                 "Launcher/sounds/SoundsON.reg", "Launcher/WindowModeON.reg"},
                false, true},
        Restore{"resolution_gone_sound_still", R"({"last_resolution": "640x480", "last_sound_idx": 1})",
                {"Launcher/sounds/MusicON.reg", "Launcher/sounds/SoundsON.reg"}},
        Restore{"index_out_of_range_wins", R"({"last_resolution": "800x600", "last_sound_idx": 7, "last_sound": "Only Music ON"})",
                {"Launcher/resolutions/800x600.reg"}},
        Restore{"by_text_without_index", R"({"last_resolution": "800x600", "last_sound": "Only Music ON"})",
                {"Launcher/resolutions/800x600.reg", "Launcher/sounds/MusicON.reg", "Launcher/sounds/SoundsOFF.reg"}},
        Restore{"sound_needs_a_resolution", R"({"last_sound_idx": 1})", {}},
        Restore{"both_modes_checked", R"({"fullscreen": true, "windowed": true})",
                {"Launcher/WindowModeOFF.reg"}, true, true},
        Restore{"russian_text_of_an_english_start",
                u8R"({"lang": "RU", "last_resolution": "800x600", "last_sound_idx": 2, "last_sound": "Only Music ON"})",
                {"Launcher/resolutions/800x600.reg", "Launcher/sounds/MusicON.reg", "Launcher/sounds/SoundsOFF.reg"}},
        Restore{"odd_types", R"({"last_resolution": 5, "last_sound_idx": "two", "fullscreen": "yes", "lang": {}})",
                {"Launcher/WindowModeOFF.reg"}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadFile {
  const char* name;
  QByteArray content;
};

class BadSettingsFile : public Settings, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadSettingsFile, StartsWithDefaultsAndIsReplacedAtTheNextSave) {
  write_file("Launcher/config.json", GetParam().content);
  start();
  EXPECT_EQ(window->config, Json::object());
  EXPECT_EQ(window->resolution->currentText(), "800x600");
  EXPECT_THAT(imports(), IsEmpty());
  window->resolution->setCurrentText("1920x1080");
  EXPECT_EQ(window->load_config()["last_resolution"], "1920x1080");
  EXPECT_EQ(window->load_config().size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Files, BadSettingsFile,
                         ::testing::Values(BadFile{"not_json", "{last_resolution: 1024x768"},
                                           BadFile{"array", "[1, 2]"}, BadFile{"string", "\"x\""},
                                           BadFile{"invalid_utf8", "{\"lang\": \"\xff\"}"},
                                           BadFile{"empty", ""}),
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
  window->full_check->setText(QString::fromUtf8(GetParam().button));
  window->set_language("BG");
  QApplication::processEvents();
  EXPECT_EQ(window->full_check->text(), QString::fromUtf8(GetParam().after));
  EXPECT_EQ(window->progress->format(), u8"НАТИСНЕТЕ ПРОВЕРКА");
  EXPECT_EQ(window->exit_action->text(), u8"Изход");
}

INSTANTIATE_TEST_SUITE_P(Faces, LanguageSwitch,
                         ::testing::Values(FaceSwitch{"start", u8"СТАРТ", u8"СТАРТ!"},
                                           FaceSwitch{"full_check", u8"ПРОВЕРКА", u8"ПРОВЕРКА!"},
                                           FaceSwitch{"wait", u8"ЖДИТЕ", u8"ИЗЧАКАЙТЕ"},
                                           FaceSwitch{"english_key", "WAIT", u8"ИЗЧАКАЙТЕ"},
                                           FaceSwitch{"unknown_text", "Something else", "Something else"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Settings, ReadyToLaunchStaysInThePreviousLanguageAndTheSoundItemStays) {
  write_file("Launcher/config.json", R"({"lang": "RU"})");
  start();
  window->progress->setFormat(u8"Готово к запуску");
  {
    const QSignalBlocker quiet(window->sound_combo);
    window->sound_combo->setCurrentIndex(2);
  }
  os.clear_record();
  window->lang_combo->setCurrentIndex(1);  // BG
  QApplication::processEvents();
  EXPECT_EQ(window->progress->format(), u8"Готово к запуску");
  EXPECT_EQ(window->sound_combo->currentIndex(), 2);
  EXPECT_EQ(window->sound_combo->currentText(), "Only Music ON");  // BG has no such key
  EXPECT_THAT(imports(), IsEmpty());
  EXPECT_EQ(window->load_config()["lang"], "BG");
  EXPECT_EQ(window->load_config()["last_sound"], u8"Только музыка");  // saved before the re-text
}

TEST_F(Settings, TranslationFilesThatAreMissingMalformedOrMarkedGiveEnglish) {
  EXPECT_EQ(Launcher::load_translations("RU").value("START"), u8"СТАРТ");
  write_file("Launcher/lang/lt.json", "\xEF\xBB\xBF{\"START\": \"PRADĖTI\"}");
  EXPECT_TRUE(Launcher::load_translations("LT").isEmpty());
  write_file("Launcher/lang/lt.json", "{\"START\": ");
  EXPECT_TRUE(Launcher::load_translations("LT").isEmpty());
  write_file("Launcher/lang/lt.json", "[\"START\"]");
  EXPECT_TRUE(Launcher::load_translations("LT").isEmpty());
  EXPECT_TRUE(Launcher::load_translations("DE").isEmpty());
  write_file("Launcher/lang/de.json", R"({"Add": "Hinzu"})");
  write_file("Launcher/config.json", R"({"lang": "de"})");
  start();
  EXPECT_EQ(window->add_account_btn->text(), "Hinzu");
  EXPECT_EQ(window->res_label->text(), "Resolution");
  EXPECT_EQ(window->lang_combo->currentIndex(), 0);  // a code the selector does not offer
}

class Account : public Settings {
 protected:
  const std::string key = "Software\\Farrowind\\Drakmar\\Config";
};

TEST_F(Account, TheTrimmedNameIsStoredAndTheFieldKeepsItsText) {
  start();
  window->account_input->setText("  player one  ");
  window->add_account_btn->click();
  EXPECT_EQ(os.registry[key]["ID"].text, "player one");
  EXPECT_EQ(window->account_input->text(), "  player one  ");
  EXPECT_EQ(window->account_input->styleSheet(), ACCOUNT_INPUT_SUCCESS_STYLE);
  EXPECT_EQ(window->add_account_btn->styleSheet(), ADD_BUTTON_SUCCESS_STYLE);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(Account, ABlankNameWarnsAndWritesNothing) {
  start();
  window->account_input->setText("   ");
  window->add_account_btn->click();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].kind, "warning");
  EXPECT_EQ(boxes.shown[0].title, "Warning");
  EXPECT_EQ(boxes.shown[0].text, "Please enter an account name");
  EXPECT_TRUE(os.registry.empty());
}

TEST_F(Account, AFailedWriteGivesTheCriticalBoxAndNoFeedback) {
  start();
  os.failing["RegSetValueExW"] = {5, "Access is denied."};
  window->account_input->setText("player");
  window->add_account_btn->click();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].kind, "critical");
  EXPECT_EQ(boxes.shown[0].title, "Error");
  EXPECT_EQ(boxes.shown[0].text, "Failed to set account in registry: Access is denied.");
  EXPECT_EQ(window->account_input->styleSheet(), ACCOUNT_INPUT_NORMAL_STYLE);
}

TEST_F(Account, TwoSuccessesASecondApartEndTwoSecondsAfterTheFirst) {
  start();
  window->account_input->setText("player");
  QElapsedTimer clock;
  clock.start();
  window->add_account_btn->click();
  testing::wait_until([] { return false; }, 1000);
  window->add_account_btn->click();
  ASSERT_TRUE(testing::wait_until(
      [&] { return window->account_input->styleSheet() == ACCOUNT_INPUT_NORMAL_STYLE; }, 3000));
  EXPECT_LT(clock.elapsed(), 2600);
  EXPECT_EQ(window->add_account_btn->styleSheet(), ADD_BUTTON_NORMAL_STYLE);
}

TEST_F(Account, StartUpShowsTheRegistryNameOverTheSettingsOne) {
  write_file("Launcher/config.json", R"({"last_account": "from file"})");
  os.registry[key]["ID"] = {true, "from registry"};
  start();
  EXPECT_EQ(window->account_input->text(), "from registry");
  EXPECT_THAT(os.stdout_lines(), ::testing::Contains("[ACCOUNT] Loaded account 'from registry' from registry"));
}

TEST_F(Account, WithoutAValueTheSettingsNameStays) {
  write_file("Launcher/config.json", R"({"last_account": "from file"})");
  os.registry[key] = {};
  start();
  EXPECT_EQ(window->account_input->text(), "from file");
  EXPECT_EQ(os.stdout_text().find("Error reading account"), std::string::npos);
}

TEST_F(Account, AReadFailureIsLoggedAndTheFieldKeepsItsText) {
  write_file("Launcher/config.json", R"({"last_account": "from file"})");
  os.registry[key]["ID"] = {true, "x"};
  os.failing["RegQueryValueExW"] = {5, "Access is denied."};
  start();
  EXPECT_EQ(window->account_input->text(), "from file");
  EXPECT_THAT(os.stdout_lines(), ::testing::Contains("Error reading account from registry: Access is denied."));
}

TEST(Resolutions, SortedByWidthThenHeightWithOddNamesLast) {
  EXPECT_EQ(sorted_resolutions({"1920x1080.reg", "800x600.reg", "1280x1024.reg", "1024x768.reg",
                                "1280x720.reg", "big.reg", "640X480.reg", "notes.txt", "1024x768.REG"}),
            QStringList({"800x600", "1024x768", "1280x720", "1280x1024", "1920x1080", "640X480", "big"}));
}

}  // namespace
}  // namespace kelvanor
