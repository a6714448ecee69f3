// The manifest: generated after an update, verified before every start.
#include "update/manifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "base/atomic_file.h"
#include "base/json.h"
#include "update/manifest_state.h"
#include "update/package.h"

namespace kelvanor {

namespace {

const char* const NEVER_COVERED[] = {"config.json", "update_hashes.json", "version.txt",
                                     "launcher.exe"};

QString extension_of(const QString& relative_path) {
  const QString name = relative_path.mid(std::max(relative_path.lastIndexOf('/'), relative_path.lastIndexOf('\\')) + 1);
  const int dot = name.lastIndexOf('.');
  // a name made only of dots before the last one ("..exe", ".exe") has no extension
  if (dot <= 0) return {};
  bool other_before = false;
  for (int i = 0; i < dot; ++i) other_before = other_before || name[i] != '.';
  return other_before ? name.mid(dot).toLower() : QString();
}

void walk(const QString& root, const QString& relative, std::vector<QString>& files) {
  QDir folder(relative.isEmpty() ? root : root + "/" + relative);
  if (!folder.isReadable()) return;
  const QDir::Filters everything = QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
  const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Dirs | everything, QDir::Unsorted);
  auto relative_of = [&](const QFileInfo& entry) {
    return relative.isEmpty() ? entry.fileName() : relative + "/" + entry.fileName();
  };
  for (const QFileInfo& entry : entries) {
    if (!entry.isDir()) files.push_back(QDir::toNativeSeparators(relative_of(entry)));
  }
  for (const QFileInfo& entry : entries) {
    if (entry.isDir() && !entry.isSymLink()) walk(root, relative_of(entry), files);
  }
}

}  // namespace

std::optional<QString> outside_game_folder(const QString& path) {
  const QString forward = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QStringList components = forward.split(QLatin1Char('/'));
  const bool drive = forward.size() >= 2 && forward[1] == QLatin1Char(':');
  if (forward.isEmpty() || forward.startsWith(QLatin1Char('/')) || drive ||
      components.contains(QStringLiteral(".."))) {
    return QStringLiteral("Only files inside the game folder are verified.");
  }
  const QString device = device_component(forward);
  if (!device.isEmpty()) {
    return device + QStringLiteral(" is a device name on Windows, not a file.");
  }
  return std::nullopt;
}

bool is_covered_file(const QString& relative_path) {
  const QString lower = relative_path.toLower();
  for (const char* name : NEVER_COVERED) {
    if (lower.contains(QLatin1String(name))) return false;
  }
  const QString extension = extension_of(relative_path);
  if (extension == ".dll" || extension == ".exe") return true;
  if (extension == ".bmd") {
    return QString(relative_path).replace('\\', '/').startsWith(QLatin1String("Data/Local/"));
  }
  return false;
}

std::vector<QString> walk_files(const QString& root) {
  std::vector<QString> files;
  walk(root, QString(), files);
  return files;
}

Digest md5_of_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {std::nullopt, file.errorString()};
  QCryptographicHash hash(QCryptographicHash::Md5);
  if (!hash.addData(&file) || file.error() != QFileDevice::NoError) {
    return {std::nullopt, file.errorString()};
  }
  return {QString::fromLatin1(hash.result().toHex()), {}};
}

QString calculate_md5(const QString& path) {
  Digest digest = md5_of_file(path);
  if (!digest.hex) throw std::runtime_error(path.toStdString() + ": " + digest.error.toStdString());
  return *digest.hex;
}

void save_update_hashes(const std::atomic<bool>* stop) {
  // every digest first: a file that cannot be read leaves the previous manifest as it was
  Json manifest = Json::object();
  for (const QString& path : walk_files(QDir::currentPath())) {
    if (stop && *stop) throw std::runtime_error("stopped");
    if (is_covered_file(path)) manifest[path.toStdString()] = calculate_md5(path).toStdString();
  }
  if (auto error = write_file_atomically(MANIFEST_FILE, json_file_text(manifest))) {
    throw std::runtime_error(MANIFEST_FILE.toStdString() + ": " + error->toStdString());
  }
}

ManifestVerdict verify_update_hashes() {
  const ManifestReading manifest = read_manifest();
  auto refuse = [](const char* title, const QString& text) {
    return ManifestVerdict{false, QString::fromLatin1(title), text};
  };
  switch (manifest.state) {
    case ManifestState::missing:
      return refuse("Error", "update_hashes.json not found!");
    case ManifestState::unreadable:
      return refuse("Error", "Failed to read update_hashes.json:\n" + manifest.error +
                                 "\n\nPlease run FULL CHECK to regenerate the file.");
    case ManifestState::empty:
      return refuse("Error", "update_hashes.json is empty! Please run FULL CHECK first.");
    case ManifestState::unparsable:
    case ManifestState::not_an_object:
      return refuse("Error", "update_hashes.json is corrupted!\n\nError: " + manifest.error +
                                 "\n\nPlease run FULL CHECK to regenerate the file.");
    case ManifestState::well_formed:
      break;
  }
  for (const auto& [name, value] : manifest.document.items()) {
    const QString path = QString::fromStdString(name);
    auto unverifiable = [&](const QString& reason) {
      return refuse("Integrity Error", "Cannot read file:\n" + path + "\n\n" + reason);
    };
    // "/dev/zero" or a pipe would be hashed for ever on the UI thread
    if (auto reason = outside_game_folder(path)) return unverifiable(*reason);
    if (!QFileInfo::exists(path)) return refuse("Integrity Error", "Missing file:\n" + path);
    if (!QFileInfo(path).isFile()) return unverifiable(QStringLiteral("It is not a regular file."));
    const Digest digest = md5_of_file(path);
    if (!digest.hex) {
      return refuse("Integrity Error", "Cannot read file:\n" + path + "\n\n" + digest.error);
    }
    // upper-case digits or a value that is not text never match
    if (!value.is_string() || QString::fromStdString(value.get<std::string>()) != *digest.hex) {
      return refuse("Integrity Error", "File modified:\n" + path);
    }
  }
  return {};
}

}  // namespace kelvanor
