// The update index published beside the package: the version, a serial raised with every
// publication, an optional expiry, and the size and SHA-256 of the package and of each of
// its kept members.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

namespace kelvanor {

struct PackageListing;

// A file the index vouches for: where it is (for the package and the launcher), its size
// and its SHA-256 as lower-case hex.
struct IndexedFile {
  QString name;  // a member's name as stored, or the absolute https URL of a download
  qint64 size = 0;
  QString sha256;
};

struct LauncherRelease {
  QString version;
  IndexedFile program;  // name: its absolute https URL
};

struct PackageIndex {
  long long serial = 0;
  std::optional<QDateTime> expires;  // UTC
  QString version;
  IndexedFile package;  // name: its absolute https URL
  std::vector<IndexedFile> files;
  std::optional<LauncherRelease> launcher;
};

// The index as `text`, fetched from `index_url`: URLs are resolved against it and must be
// https then. The reason it cannot be used otherwise: malformed JSON, a missing or
// mistyped member, an unknown format, a bad digest, a name listed twice.
std::variant<PackageIndex, QString> read_package_index(const QByteArray& text,
                                                       const QString& index_url);

// Whether the index lists exactly the package's kept files with their uncompressed sizes;
// the first disagreement otherwise. `listing` is the package's whole listing.
std::optional<QString> check_index_agrees(const PackageIndex& index, const PackageListing& listing);

}  // namespace kelvanor
