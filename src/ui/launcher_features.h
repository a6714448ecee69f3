// The state the window is built on, held apart so that the window's header names none
// of the features.
#pragma once

#include <memory>

#include "game/hotkey.h"
#include "info/remote_settings.h"
#include "net/web_service.h"
#include "settings/account_store.h"
#include "settings/game_options.h"
#include "settings/settings_file.h"
#include "settings/translations.h"
#include "ui/launcher.h"

namespace kelvanor {

struct Launcher::Features {
  Features(platform::Platform& os, WebService web_service, GameFolder game_folder)
      : folder(std::move(game_folder)),
        service(std::move(web_service)),
        settings(folder.settings()),
        game_options(os, translations, folder),
        account_store(os) {}

  const GameFolder folder;
  const WebService service;
  Translations translations;
  SettingsFile settings;
  GameOptions game_options;
  AccountStore account_store;
  SocialLinks social_urls;
  std::unique_ptr<GlobalHotkeyFilter> _hotkey;
};

}  // namespace kelvanor
