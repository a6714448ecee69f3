// Where each file of the game folder lies, for the working folder and for another root.
#include <gmock/gmock.h>

#include <functional>
#include <ostream>

#include "base/game_folder.h"

namespace kelvanor {
namespace {

using Kind = GameFolder::RegKind;

struct Place {
  const char* name;
  std::function<QString(const GameFolder&)> path;
  const char* relative;  // as the working folder names it, and below any other root
};

void PrintTo(const Place& place, std::ostream* out) { *out << place.name; }

const Place PLACES[] = {
    {"settings", [](const GameFolder& f) { return f.settings(); }, "Launcher/config.json"},
    {"version", [](const GameFolder& f) { return f.version_file(); }, "Launcher/version.txt"},
    {"manifest", [](const GameFolder& f) { return f.manifest(); }, "update_hashes.json"},
    {"package", [](const GameFolder& f) { return f.package(); }, "update.zip"},
    {"package_state", [](const GameFolder& f) { return f.package_state(); }, "update.zip.state"},
    {"accepted_serial", [](const GameFolder& f) { return f.accepted_serial(); },
     "Launcher/index_serial.txt"},
    {"news", [](const GameFolder& f) { return f.news(); }, "Launcher/news.txt"},
    {"game", [](const GameFolder& f) { return f.game_program(); }, "main.exe"},
    {"lang_lower_cased", [](const GameFolder& f) { return f.lang("RU"); }, "Launcher/lang/ru.json"},
    {"lang_mixed_case", [](const GameFolder& f) { return f.lang("Pt"); }, "Launcher/lang/pt.json"},
    {"image", [](const GameFolder& f) { return f.image("logo.ico"); }, "Launcher/images/logo.ico"},
    {"resolutions", [](const GameFolder& f) { return f.reg_folder(Kind::resolution); },
     "Launcher/resolutions"},
    {"resolution", [](const GameFolder& f) { return f.reg_file(Kind::resolution, "800x600"); },
     "Launcher/resolutions/800x600.reg"},
    {"sound", [](const GameFolder& f) { return f.reg_file(Kind::sound, "MusicOFF"); },
     "Launcher/sounds/MusicOFF.reg"},
    {"window_mode",
     [](const GameFolder& f) { return f.reg_file(Kind::window_mode, "WindowModeON"); },
     "Launcher/WindowModeON.reg"},
    {"member", [](const GameFolder& f) { return f.file("Data/Local/a.bmd"); }, "Data/Local/a.bmd"},
};

class GameFolderPlaces : public ::testing::TestWithParam<Place> {};

// the log lines name the working folder's files as relative paths
TEST_P(GameFolderPlaces, TheWorkingFolderNamesItRelative) {
  EXPECT_EQ(GetParam().path(GameFolder()), GetParam().relative);
  EXPECT_EQ(GetParam().path(GameFolder(".")), GetParam().relative);
  EXPECT_EQ(GetParam().path(GameFolder("")), GetParam().relative);
}

TEST_P(GameFolderPlaces, AnotherRootHoldsItOnce) {
  for (const char* root : {"/srv/game", "/srv/game/"}) {
    EXPECT_EQ(GetParam().path(GameFolder(root)), QString("/srv/game/") + GetParam().relative)
        << root;
  }
}

INSTANTIATE_TEST_SUITE_P(Each, GameFolderPlaces, ::testing::ValuesIn(PLACES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GameFolder, TheRootIsTheOneGiven) {
  EXPECT_EQ(GameFolder().root(), ".");
  EXPECT_EQ(GameFolder("/srv/game").root(), "/srv/game");
  EXPECT_EQ(GameFolder("/srv/game").absolute_root(), "/srv/game");
}

}  // namespace
}  // namespace kelvanor
