#include "publish/client_folder.h"

#include <QHash>
#include <QStringList>
#include <algorithm>
#include <string>

#include "platform/file_system.h"
#include "update/file_words.h"
#include "update/member_paths.h"

namespace kelvanor::publish {
namespace {

// A name in the form of a Windows short name ("CONFIG~1.JSO", Wine's "CONF~QUV.JSO"): on
// a player's disk it may open another file than its own, such as the launcher.
bool short_name_form(const QString& component) {
  const int dot = component.indexOf(QLatin1Char('.'));
  const QString stem = dot < 0 ? component : component.left(dot);
  const QString extension = dot < 0 ? QString() : component.mid(dot + 1);
  const int tilde = stem.indexOf(QLatin1Char('~'));
  return stem.size() <= 8 && extension.size() <= 3 && !extension.contains(QLatin1Char('.')) &&
         tilde > 0 && tilde + 1 < stem.size();
}

struct Walk {
  ClientListing listing;
  QHash<QString, QString> by_folded_name;  // Windows tells no letter case apart

  bool visit(const QString& folder, const QString& prefix) {
    std::vector<platform::FolderEntry> entries;
    if (!platform::list_folder(utf8(folder), entries)) {
      listing.error = shown(folder) + QStringLiteral(": the folder cannot be listed");
      return false;
    }
    for (const platform::FolderEntry& entry : entries) {
      const QString component = QString::fromStdString(entry.name);
      const QString name = prefix + component;
      if (utf8(component) != entry.name) {
        listing.error = name + QStringLiteral(": the name is not UTF-8");
        return false;
      }
      if (entry.kind == platform::EntryKind::link) {
        listing.error = name + QStringLiteral(
                                   ": a link; the client folder may hold only files "
                                   "and folders, and no link is followed");
        return false;
      }
      if (entry.kind != platform::EntryKind::regular &&
          entry.kind != platform::EntryKind::directory) {
        listing.error =
            name + QStringLiteral(": neither a file nor a folder (a pipe, device or socket)");
        return false;
      }
      if (auto reason = unholdable_name(name)) {
        listing.error = name + QStringLiteral(": ") + *reason;
        return false;
      }
      const QString folded = name.toCaseFolded();
      if (by_folded_name.contains(folded)) {
        listing.error = name + QStringLiteral(" and ") + by_folded_name.value(folded) +
                        QStringLiteral(
                            ": the names differ only in letter case, and Windows "
                            "holds only one of them");
        return false;
      }
      by_folded_name.insert(folded, name);
      const QString path = folder + QLatin1Char('/') + component;
      if (entry.kind == platform::EntryKind::directory) {
        if (!visit(path, name + QLatin1Char('/'))) return false;
      } else if (is_skipped_member({0, name, false})) {
        listing.left_out.push_back(name);
      } else {
        listing.files.push_back({name, path});
      }
    }
    return true;
  }
};

}  // namespace

std::optional<QString> unholdable_name(const QString& name) {
  for (const QChar c : name) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
      return QStringLiteral("the name holds a control character");
    }
  }
  if (name.contains(QLatin1Char('\\'))) {
    return QStringLiteral("the name holds a backslash, which the launcher reads as \"/\"");
  }
  for (const QChar c : QStringLiteral(":<>|\"?*")) {
    if (name.contains(c)) {
      return QStringLiteral("the name holds ") + c +
             QStringLiteral(", which Windows forbids in names");
    }
  }
  const QString device = device_component(name);
  if (!device.isEmpty()) {
    return QStringLiteral("Windows takes ") + device + QStringLiteral(" for a device");
  }
  for (const QString& component : name.split(QLatin1Char('/'))) {
    if (component.endsWith(QLatin1Char('.')) || component.endsWith(QLatin1Char(' '))) {
      return QStringLiteral("Windows drops the trailing dot or blank of ") + component;
    }
    if (short_name_form(component)) {
      return component + QStringLiteral(
                             " has the form of a Windows short name, which may "
                             "stand for another file on a player's disk");
    }
  }
  // whatever else the launcher would place under another name
  if (clean_member_path(name) != name) {
    return QStringLiteral("the launcher would place it as ") + clean_member_path(name);
  }
  return std::nullopt;
}

ClientListing list_client_folder(const QString& folder) {
  Walk walk;
  const platform::EntryKind kind = kind_of(folder);
  if (kind != platform::EntryKind::directory) {
    walk.listing.error = shown(folder) + (kind == platform::EntryKind::link
                                              ? QStringLiteral(": a link, not the client folder")
                                              : QStringLiteral(": not a folder"));
    return walk.listing;
  }
  if (!walk.visit(folder, QString())) return walk.listing;
  std::sort(
      walk.listing.files.begin(), walk.listing.files.end(),
      [](const ClientFile& a, const ClientFile& b) { return a.name.toUtf8() < b.name.toUtf8(); });
  std::sort(walk.listing.left_out.begin(), walk.listing.left_out.end(),
            [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
  return walk.listing;
}

}  // namespace kelvanor::publish
