// Where each member of the update package may go: which members are left alone, the name
// made into a path inside the game folder, the names Windows keeps for devices, and the
// way to a member's target checked for links.
#pragma once

#include <QString>
#include <optional>

#include "platform/file_system.h"

namespace kelvanor {

struct PackageMember {
  int index = 0;  // position in the central directory
  // As the archive lists it: UTF-8 when the member's language-encoding flag (bit 11) is
  // set, otherwise IBM code page 437; every backslash read as "/".
  QString name;
  bool directory = false;  // the name ends in "/"
};

// The files an update never replaces, in lower case: the running launcher and the
// player's settings.
inline constexpr const char* PROTECTED_NAMES[] = {"launcher.exe", "config.json"};

// The record of the last accepted index serial, as a cleaned member path.
inline constexpr const char* ACCEPTED_SERIAL_PATH = "Launcher/index_serial.txt";

// The running launcher and the player's settings are never replaced by an update:
// "launcher.exe" and "config.json" as the whole last component, in any letter case; nor
// is the record of the last accepted index serial. Directory members are never skipped.
bool is_skipped_member(const PackageMember& member);

// The member name as a "/"-joined relative path that always lies inside the target
// folder: no drive letter or UNC prefix, no empty, "." or ".." components, the
// characters Windows forbids in names (: < > | " ? *) as "_", no trailing blanks or dots
// (Windows drops them). Empty when nothing is left.
QString clean_member_path(const QString& name);

// The first component of a cleaned path that Windows takes for a device whatever the
// folder: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9 (also with the superscript
// digits), with any extension, in any letter case. Empty when there is none. The package is made
// for Windows players, so such a name is refused everywhere.
QString device_component(const QString& cleaned_path);

// Walks `relative` under `folder`, refusing links and creating missing folders; the last
// component is created only for a directory. The reason names the component at fault.
// Every member looks again at every folder on its way: a folder checked for one member may
// be a link by the next. `found`, when given, receives what the last component is now.
std::optional<QString> prepare_path(const QString& folder, const QString& relative, bool directory,
                                    platform::EntryKind* found = nullptr);

}  // namespace kelvanor
