// The faces of the action button, the progress bar and the version label.
#pragma once

#include <QString>

namespace kelvanor::faces {

inline const QString BUTTON_DARK =
    "QPushButton { background-color: #1f1f1f; color: white; padding: 10px 14px; "
    "font-size: 13px; border-radius: 10px; margin-right: 10px; } "
    "QPushButton:hover { background-color: #333; }";
inline const QString BUTTON_GREY =
    "QPushButton { background-color: #aaa; color: white; padding: 10px 14px; "
    "font-size: 13px; border-radius: 10px; margin-right: 10px; }";
inline const QString BUTTON_GREEN =
    "QPushButton { background-color: #4CAF50; color: white; padding: 10px 14px; "
    "font-size: 13px; border-radius: 10px; margin-right: 10px; } "
    "QPushButton:hover { background-color: #45a049; }";

inline const QString PROGRESS_IDLE =
    "QProgressBar { background-color: #eee; border-radius: 10px; font-size: 11px; "
    "text-align: center; } "
    "QProgressBar::chunk { background-color: #4a90e2; border-radius: 10px; }";
inline const QString PROGRESS_WORKING =
    "QProgressBar { background-color: #eee; border-radius: 10px; font-size: 11px; "
    "color: black; text-align: center; } "
    "QProgressBar::chunk { background-color: #4a90e2; border-radius: 10px; }";
inline const QString PROGRESS_ERROR =
    "QProgressBar { background-color: #eee; border-radius: 10px; font-size: 11px; "
    "color: red; text-align: center; } "
    "QProgressBar::chunk { background-color: #ff5c5c; border-radius: 10px; }";

inline const QString VERSION_LABEL_GREY_STYLE =
    "font-size: 11px; color: #777; background-color: rgba(255, 255, 255, 0.7); "
    "padding: 2px 8px; border-radius: 3px;";
inline const QString VERSION_LABEL_ORANGE_STYLE =
    "font-size: 11px; color: #cc7000; font-weight: bold; "
    "background-color: rgba(255, 255, 255, 0.8); padding: 2px 8px; border-radius: 3px;";

inline const char* const IDLE_PROMPT = "PRESS THE FULL CHECK BUTTON";
inline const char* const HASHING_TEXT = "Creating file hashes... Please wait";
inline const char* const DOWNLOADING_TEXT = "Downloading update... (%p%)";
inline const char* const READY_TEXT = "Ready to launch";
inline const char* const LAUNCH_TOOLTIP = "Launch the game";

}  // namespace kelvanor::faces
