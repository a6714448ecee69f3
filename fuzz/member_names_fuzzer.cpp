// Member names: whatever the archive calls a member, its cleaned path lies inside the
// game folder, and a name that lands on the launcher or a settings file is skipped.
#include <QDir>
#include <QStringList>

#include "fuzz_support.h"
#include "update/member_paths.h"

using namespace kelvanor;

namespace {

const QString FORBIDDEN = QStringLiteral(":<>|\"?*");

bool protected_name(const QString& component) {
  const QString lower = component.toLower();
  return lower == "launcher.exe" || lower == "config.json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // as the listing hands names over: backslashes already read as "/"
  QString name = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
  name.replace('\\', '/');
  const PackageMember member{0, name, name.endsWith('/')};

  const QString cleaned = clean_member_path(name);
  if (!cleaned.isEmpty()) {
    for (const QString& component : cleaned.split('/')) {
      if (component.isEmpty() || component == "." || component == "..") {
        fuzz::finding("cleaned path with an empty, '.' or '..' component: " +
                      cleaned.toStdString());
      }
      if (component.endsWith('.'))
        fuzz::finding("component ends in a dot: " + cleaned.toStdString());
      for (QChar c : component) {
        if (FORBIDDEN.contains(c))
          fuzz::finding("forbidden character left: " + cleaned.toStdString());
      }
    }
    const QString root = QStringLiteral("/game");
    if (!QDir::cleanPath(root + "/" + cleaned).startsWith(root + "/")) {
      fuzz::finding("cleaned path leaves the folder: " + cleaned.toStdString());
    }
    if (clean_member_path(cleaned) != cleaned) {
      fuzz::finding("cleaning twice changes the path: " + cleaned.toStdString());
    }
  }

  // the rule is about the whole last component, in any letter case; directories never
  const bool skipped = is_skipped_member(member);
  const bool named = protected_name(name.section('/', -1));
  const bool lands = !cleaned.isEmpty() && protected_name(cleaned.section('/', -1));
  if (member.directory && skipped) fuzz::finding("directory member skipped: " + name.toStdString());
  if (!member.directory && named && !skipped) fuzz::finding("not skipped: " + name.toStdString());
  if (!named && !lands && skipped) fuzz::finding("skipped without cause: " + name.toStdString());
  // what the member would overwrite on disk is what the rule protects
  if (!member.directory && lands && !skipped) {
    fuzz::finding("member " + name.toStdString() + " is extracted over " + cleaned.toStdString());
  }
  return 0;
}
