// The update package as the publication writes it: raw deflate members with UTF-8 names,
// in the listing's order, with fixed times and attributes and ZIP64 where a size, an
// offset or the count needs it, so that the same files always give the same bytes.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <string>
#include <vector>

#include "publish/client_folder.h"

namespace kelvanor::publish {

struct PackedFile {
  QString name;
  quint64 size = 0;    // uncompressed
  std::string sha256;  // lower-case hex
};

struct WrittenPackage {
  std::optional<QString> error;   // names the file at fault
  std::vector<PackedFile> files;  // in package order
  quint64 size = 0;
  std::string sha256;
};

// Writes `files` to a new zip at `zip_path` (which must not exist yet).
WrittenPackage write_package(const std::vector<ClientFile>& files, const QString& zip_path);

// The size and SHA-256 of a whole file, read as it is; the reason it cannot be read.
struct FileDigest {
  std::optional<QString> error;
  quint64 size = 0;
  std::string sha256;
};
FileDigest digest_file(const QString& path);

}  // namespace kelvanor::publish
