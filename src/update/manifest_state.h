// The states of the hash manifest on disk, tested in this order.
#pragma once

#include <QString>

#include "update/client_version.h"

namespace kelvanor {

inline const QString MANIFEST_FILE = QStringLiteral("update_hashes.json");

enum class ManifestState { missing, unreadable, empty, unparsable, not_an_object, well_formed };

struct ManifestReading {
  ManifestState state = ManifestState::missing;
  QString error;     // for unreadable, unparsable and not an object
  Json document;     // the object, when well-formed
};

ManifestReading read_manifest(const QString& path = MANIFEST_FILE);

// The file's whole content as UTF-8 text; the failure's words otherwise. A leading
// byte-order mark is dropped unless the caller keeps it as text.
struct TextReading {
  bool ok = false;
  QString text;
  QString error;
};
enum class ByteOrderMark { drop, keep };
TextReading read_text_file(const QString& path, ByteOrderMark mark = ByteOrderMark::drop);

}  // namespace kelvanor
