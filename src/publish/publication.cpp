#include "publish/publication.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <variant>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/file_system.h"
#include "platform/json_reader.h"
#include "publish/client_folder.h"
#include "publish/package_writer.h"
#include "update/file_words.h"

namespace kelvanor::publish {
namespace {

const QString LAUNCHER_NAME = QStringLiteral("Launcher.exe");

struct PreviousFile {
  quint64 size = 0;
  std::string sha256;
};

// What the last publication's index says: its serial and its files.
struct PreviousIndex {
  std::optional<QString> error;
  bool found = false;
  quint64 serial = 0;
  QString version;
  QHash<QString, PreviousFile> files;
};

std::optional<quint64> unsigned_number(const Json& value) {
  if (value.is_number_unsigned()) return value.get<quint64>();
  if (value.is_number_integer() && value.get<long long>() >= 0) {
    return static_cast<quint64>(value.get<long long>());
  }
  return std::nullopt;
}

PreviousIndex read_previous_index(const QString& path) {
  PreviousIndex previous;
  const FileReading file = read_local_file(path, MAX_MANIFEST_FILE_BYTES);
  if (file.state == FileReading::State::missing) return previous;
  previous.found = true;
  auto fail = [&](const QString& why) {
    previous.error = QStringLiteral("update/index.json: ") + why +
                     QStringLiteral("; without its serial the next one cannot be known");
    return previous;
  };
  if (file.state == FileReading::State::failed) return fail(file.error);
  JsonReading reading = read_json(file.bytes.toStdString());
  if (!reading.document) return fail(QString::fromStdString(reading.error));
  const Json& index = *reading.document;
  if (!index.is_object()) return fail(QStringLiteral("not a JSON object"));
  const auto serial = index.contains("serial") ? unsigned_number(index["serial"]) : std::nullopt;
  if (!serial) return fail(QStringLiteral("no whole \"serial\""));
  previous.serial = *serial;
  if (index.contains("version") && index["version"].is_string()) {
    previous.version = QString::fromStdString(index["version"].get<std::string>());
  }
  if (!index.contains("files") || !index["files"].is_array()) {
    return fail(QStringLiteral("no \"files\" list"));
  }
  for (const Json& entry : index["files"]) {
    const auto size =
        entry.is_object() && entry.contains("size") ? unsigned_number(entry["size"]) : std::nullopt;
    if (!size || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("sha256") || !entry["sha256"].is_string()) {
      return fail(QStringLiteral("a file without its name, size or sha256"));
    }
    previous.files.insert(QString::fromStdString(entry["name"].get<std::string>()),
                          {*size, entry["sha256"].get<std::string>()});
  }
  return previous;
}

// The remote configuration as it is, or an empty one when there is none yet.
std::variant<Json, QString> read_remote_configuration(const QString& path) {
  const FileReading file = read_local_file(path, MAX_DOCUMENT_FILE_BYTES);
  if (file.state == FileReading::State::missing) return Json::object();
  if (file.state == FileReading::State::failed) return QStringLiteral("config.json: ") + file.error;
  JsonReading reading = read_json(file.bytes.toStdString());
  if (!reading.document)
    return QStringLiteral("config.json: ") + QString::fromStdString(reading.error);
  if (!reading.document->is_object()) return QStringLiteral("config.json: not a JSON object");
  return std::move(*reading.document);
}

std::optional<QString> unusable_expiry(const QString& text) {
  static const QRegularExpression FORM(
      QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
  const QDateTime instant = QDateTime::fromString(text, Qt::ISODate);
  if (!FORM.match(text).hasMatch() || !instant.isValid()) {
    return QStringLiteral("--expires ") + text +
           QStringLiteral(": not an instant in UTC such as 2027-03-01T00:00:00Z");
  }
  if (instant <= QDateTime::currentDateTimeUtc()) {
    return QStringLiteral("--expires ") + text +
           QStringLiteral(": already past, and every launcher with a key would refuse the index");
  }
  return std::nullopt;
}

QString words(const std::error_code& error) { return system_words(error); }

// The moves into the web root, each undone in reverse order when a later one fails. What a
// move replaces is kept in `aside` (a hard link where the file system has them, so that
// the name is never missing on the web root) until the publication stands.
class Placements {
 public:
  explicit Placements(QString aside) : aside_(std::move(aside)) {}

  std::optional<QString> make_folder(const QString& path) {
    if (kind_of(path) == platform::EntryKind::directory) return std::nullopt;
    std::error_code error;
    std::filesystem::create_directory(native_path(path), error);
    if (error) return shown(path) + QStringLiteral(": ") + words(error);
    steps_.push_back({Step::made_folder, path, {}});
    return std::nullopt;
  }

  // A folder of this publication, where nothing is yet.
  std::optional<QString> move_folder(const QString& from, const QString& to) {
    if (kind_of(to) != platform::EntryKind::missing) {
      return shown(to) + QStringLiteral(": already there");
    }
    std::error_code error;
    std::filesystem::rename(native_path(from), native_path(to), error);
    if (error) return shown(to) + QStringLiteral(": ") + words(error);
    steps_.push_back({Step::moved_folder, to, from});
    return std::nullopt;
  }

  // A file over the one of that name, if any, in one step.
  std::optional<QString> replace_file(const QString& from, const QString& to) {
    QString kept;
    if (kind_of(to) != platform::EntryKind::missing) {
      kept = next_aside();
      std::error_code error;
      std::filesystem::create_hard_link(native_path(to), native_path(kept), error);
      if (error) {
        std::filesystem::rename(native_path(to), native_path(kept), error);
        if (error) return shown(to) + QStringLiteral(": ") + words(error);
      }
    }
    const platform::ReplaceResult replaced = platform::replace_file(utf8(from), utf8(to));
    if (replaced.outcome != platform::ReplaceOutcome::done) {
      if (!kept.isEmpty()) platform::replace_file(utf8(kept), utf8(to));
      return shown(to) + QStringLiteral(": ") + platform_words(replaced.error);
    }
    steps_.push_back({Step::replaced_file, to, kept});
    return std::nullopt;
  }

  std::optional<QString> remove_file(const QString& path) {
    if (kind_of(path) == platform::EntryKind::missing) return std::nullopt;
    const QString kept = next_aside();
    std::error_code error;
    std::filesystem::rename(native_path(path), native_path(kept), error);
    if (error) return shown(path) + QStringLiteral(": ") + words(error);
    steps_.push_back({Step::removed_file, path, kept});
    return std::nullopt;
  }

  void undo() {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
      std::error_code error;
      const std::filesystem::path path = native_path(step->path);
      const std::filesystem::path other = native_path(step->other);
      switch (step->kind) {
        case Step::made_folder:
          std::filesystem::remove(path, error);
          break;
        case Step::moved_folder:
          std::filesystem::rename(path, other, error);
          break;
        case Step::replaced_file:
          if (step->other.isEmpty()) {
            std::filesystem::remove(path, error);
          } else {
            platform::replace_file(utf8(step->other), utf8(step->path));
          }
          break;
        case Step::removed_file:
          std::filesystem::rename(other, path, error);
          break;
      }
    }
    steps_.clear();
  }

 private:
  struct Step {
    enum Kind { made_folder, moved_folder, replaced_file, removed_file } kind;
    QString path;   // on the web root
    QString other;  // where a folder came from, or where the previous file is kept
  };

  QString next_aside() { return aside_ + QStringLiteral("/") + QString::number(++count_); }

  QString aside_;
  int count_ = 0;
  std::vector<Step> steps_;
};

std::optional<QString> sign(const QString& minisign, const QString& key, const QString& index,
                            const QString& signature) {
  QProcess tool;
  tool.setProgram(minisign);
  tool.setArguments({QStringLiteral("-S"), QStringLiteral("-s"), key, QStringLiteral("-m"), index,
                     QStringLiteral("-x"), signature});
  // a key with a password asks for it on the operator's terminal
  tool.setProcessChannelMode(QProcess::ForwardedChannels);
  tool.setInputChannelMode(QProcess::ForwardedInputChannel);
  tool.start();
  if (!tool.waitForStarted(-1)) {
    return minisign + QStringLiteral(" cannot be started: ") + tool.errorString();
  }
  tool.waitForFinished(-1);
  if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
    return minisign + QStringLiteral(" did not sign the index (exit status ") +
           QString::number(tool.exitCode()) + QStringLiteral(")");
  }
  if (kind_of(signature) != platform::EntryKind::regular) {
    return minisign + QStringLiteral(" wrote no signature");
  }
  return std::nullopt;
}

Json file_member(const std::string& version, const std::string& url, quint64 size,
                 const std::string& sha256) {
  Json member = Json::object();
  if (!version.empty()) member["version"] = version;
  member["url"] = url;
  member["size"] = size;
  member["sha256"] = sha256;
  return member;
}

QString bytes_text(quint64 bytes) {
  return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

QStringList changes_since(const PreviousIndex& previous, const std::vector<PackedFile>& files) {
  QStringList lines;
  quint64 total = 0;
  quint64 to_fetch = 0;
  int added = 0;
  int changed = 0;
  QHash<QString, PreviousFile> gone = previous.files;
  for (const PackedFile& file : files) {
    total += file.size;
    const auto before = gone.find(file.name);
    if (before == gone.end()) {
      ++added;
      to_fetch += file.size;
      lines << QStringLiteral("Added: ") + file.name + QStringLiteral(" (") +
                   bytes_text(file.size) + QStringLiteral(")");
      continue;
    }
    if (before->size != file.size || before->sha256 != file.sha256) {
      ++changed;
      to_fetch += file.size;
      lines << QStringLiteral("Changed: ") + file.name + QStringLiteral(" (") +
                   QString::number(before->size) + QStringLiteral(" -> ") + bytes_text(file.size) +
                   QStringLiteral(")");
    }
    gone.erase(before);
  }
  QStringList removed;
  for (auto it = gone.cbegin(); it != gone.cend(); ++it) {
    removed << QStringLiteral("Removed: ") + it.key() + QStringLiteral(" (") +
                   bytes_text(it->size) + QStringLiteral(")");
  }
  removed.sort();
  lines << removed;
  if (!previous.found) {
    lines.clear();
    lines << QStringLiteral("First publication: ") + QString::number(files.size()) +
                 QStringLiteral(" files, ") + bytes_text(total);
  } else {
    const QString since =
        previous.version.isEmpty() ? QStringLiteral("the last publication") : previous.version;
    lines << QStringLiteral("Since ") + since + QStringLiteral(": ") + QString::number(added) +
                 QStringLiteral(" added, ") + QString::number(changed) +
                 QStringLiteral(" changed, ") + QString::number(removed.size()) +
                 QStringLiteral(" removed; ") + bytes_text(to_fetch) + QStringLiteral(" new of ") +
                 bytes_text(total);
  }
  return lines;
}

}  // namespace

std::optional<QString> unusable_version(const QString& text) {
  static const QRegularExpression FORM(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._+-]{0,63}$"));
  if (!FORM.match(text).hasMatch()) {
    return QStringLiteral("\"") + text +
           QStringLiteral(
               "\" is no version: letters, digits and . _ + - only, first a letter or "
               "a digit");
  }
  if (text.compare(QStringLiteral("launcher"), Qt::CaseInsensitive) == 0) {
    return QStringLiteral("\"") + text + QStringLiteral("\" is the launcher's own folder");
  }
  return std::nullopt;
}

namespace {

// One run: what it checks before it writes, what it stages beside the web root, and the
// moves into place.
class Publication {
 public:
  explicit Publication(const PublishRequest& request)
      : request_(request),
        update_(request.webroot + QStringLiteral("/update")),
        version_folder_(update_ + QLatin1Char('/') + request.version) {}

  std::optional<QString> check() {
    for (const auto& version :
         {std::optional<QString>(request_.version), request_.launcher_version}) {
      if (version) {
        if (auto error = unusable_version(*version)) return error;
      }
    }
    if (request_.expires) {
      if (auto error = unusable_expiry(*request_.expires)) return error;
    }
    if (request_.launcher_file.has_value() != request_.launcher_version.has_value()) {
      return QStringLiteral("--launcher and --launcher-version go together");
    }
    if (kind_of(request_.webroot) != platform::EntryKind::directory) {
      return shown(request_.webroot) + QStringLiteral(": not a folder");
    }
    if (kind_of(version_folder_) != platform::EntryKind::missing) {
      return QStringLiteral("version ") + request_.version +
             QStringLiteral(" is already published (update/") + request_.version +
             QStringLiteral(" exists); publish it under a new version");
    }
    previous_ = read_previous_index(update_ + QStringLiteral("/index.json"));
    if (previous_.error) return previous_.error;
    auto configuration =
        read_remote_configuration(request_.webroot + QStringLiteral("/config.json"));
    if (auto* error = std::get_if<QString>(&configuration)) return *error;
    configuration_ = std::get<Json>(std::move(configuration));
    client_ = list_client_folder(request_.client_folder);
    return client_.error;
  }

  std::optional<QString> stage() {
    staging_ = std::make_unique<QTemporaryDir>(request_.webroot +
                                               QStringLiteral("/.kelvanor-publish-XXXXXX"));
    if (!staging_->isValid()) {
      return shown(request_.webroot) + QStringLiteral(": ") + staging_->errorString();
    }
    QDir().mkpath(staged(request_.version));
    QDir().mkpath(staged(QStringLiteral("aside")));
    const QString package_path = staged(request_.version + QStringLiteral("/update.zip"));
    package_ = write_package(client_.files, package_path);
    if (package_.error) return package_.error;
    if (!QFile::copy(package_path, staged(QStringLiteral("update.zip")))) {
      return shown(staged(QStringLiteral("update.zip"))) + QStringLiteral(": not copied");
    }
    // on the disk before the index that names them is
    for (const QString& path : {package_path, staged(QStringLiteral("update.zip"))}) {
      if (const platform::Status flushed = platform::flush_file(utf8(path)); !flushed) {
        return shown(path) + QStringLiteral(": ") + platform_words(flushed.error);
      }
    }
    index_ = Json::object();
    index_["format"] = 1;
    index_["serial"] = previous_.serial + 1;
    if (request_.expires) index_["expires"] = request_.expires->toStdString();
    index_["version"] = request_.version.toStdString();
    index_["package"] = file_member({}, utf8(request_.version + QStringLiteral("/update.zip")),
                                    package_.size, package_.sha256);
    index_["files"] = Json::array();
    for (const PackedFile& file : package_.files) {
      Json entry = Json::object();
      entry["name"] = utf8(file.name);
      entry["size"] = file.size;
      entry["sha256"] = file.sha256;
      index_["files"].push_back(std::move(entry));
    }
    if (request_.launcher_file) {
      if (auto error = stage_launcher()) return error;
    }
    if (auto error =
            write_file_atomically(staged(QStringLiteral("index.json")), json_file_text(index_))) {
      return error;
    }
    if (!request_.secret_key) return std::nullopt;
    return sign(request_.minisign, *request_.secret_key, staged(QStringLiteral("index.json")),
                staged(QStringLiteral("index.json.minisig")));
  }

  // Every move, the remote configuration last; all of them undone when one fails.
  std::optional<QString> place() {
    Placements placements(staged(QStringLiteral("aside")));
    auto error = place_with(placements);
    if (error) placements.undo();
    return error;
  }

  QStringList report() const {
    QStringList lines;
    for (const QString& name : client_.left_out) {
      lines << QStringLiteral("Left out: ") + name +
                   QStringLiteral(" (an update never replaces it)");
    }
    lines << changes_since(previous_, package_.files);
    lines << QStringLiteral("Published ") + request_.version + QStringLiteral(" (serial ") +
                 QString::number(previous_.serial + 1) + QStringLiteral("): update/") +
                 request_.version + QStringLiteral("/update.zip, ") + bytes_text(package_.size);
    if (request_.secret_key) lines << QStringLiteral("Signed: update/index.json.minisig");
    if (request_.launcher_version) {
      lines << QStringLiteral("Launcher ") + *request_.launcher_version +
                   QStringLiteral(": update/") + launcher_path();
    }
    lines << QStringLiteral("config.json: client_version is now ") + request_.version;
    return lines;
  }

 private:
  QString staged(const QString& relative) const {
    return staging_->path() + QLatin1Char('/') + relative;
  }

  QString launcher_path() const {
    return QStringLiteral("launcher/") + *request_.launcher_version + QLatin1Char('/') +
           LAUNCHER_NAME;
  }

  // The launcher's own program, unless this very one is there already.
  std::optional<QString> stage_launcher() {
    if (kind_of(*request_.launcher_file) != platform::EntryKind::regular) {
      return shown(*request_.launcher_file) + QStringLiteral(": not a file");
    }
    const FileDigest launcher = digest_file(*request_.launcher_file);
    if (launcher.error) return launcher.error;
    const QString folder = update_ + QStringLiteral("/launcher/") + *request_.launcher_version;
    if (kind_of(folder) != platform::EntryKind::missing) {
      const FileDigest there = digest_file(update_ + QLatin1Char('/') + launcher_path());
      if (there.error || there.sha256 != launcher.sha256) {
        return QStringLiteral("launcher ") + *request_.launcher_version +
               QStringLiteral(" is already published with other bytes (update/launcher/") +
               *request_.launcher_version + QStringLiteral(")");
      }
    } else {
      launcher_new_ = true;
      QDir().mkpath(staged(QStringLiteral("launcher/") + *request_.launcher_version));
      if (!QFile::copy(*request_.launcher_file, staged(launcher_path()))) {
        return shown(*request_.launcher_file) + QStringLiteral(": not copied");
      }
      if (const platform::Status flushed = platform::flush_file(utf8(staged(launcher_path())));
          !flushed) {
        return shown(staged(launcher_path())) + QStringLiteral(": ") +
               platform_words(flushed.error);
      }
    }
    index_["launcher"] = file_member(request_.launcher_version->toStdString(),
                                     utf8(launcher_path()), launcher.size, launcher.sha256);
    return std::nullopt;
  }

  std::optional<QString> place_with(Placements& placements) {
    if (auto error = placements.make_folder(update_)) return error;
    if (auto error = placements.move_folder(staged(request_.version), version_folder_))
      return error;
    if (launcher_new_) {
      if (auto error = placements.make_folder(update_ + QStringLiteral("/launcher"))) return error;
      const QString folder = QStringLiteral("launcher/") + *request_.launcher_version;
      if (auto error =
              placements.move_folder(staged(folder), update_ + QLatin1Char('/') + folder)) {
        return error;
      }
    }
    if (auto error = placements.replace_file(staged(QStringLiteral("update.zip")),
                                             update_ + QStringLiteral("/update.zip"))) {
      return error;
    }
    const QString signature = update_ + QStringLiteral("/index.json.minisig");
    // a signature of an older index would only ever fail
    if (auto error =
            request_.secret_key
                ? placements.replace_file(staged(QStringLiteral("index.json.minisig")), signature)
                : placements.remove_file(signature)) {
      return error;
    }
    if (auto error = placements.replace_file(staged(QStringLiteral("index.json")),
                                             update_ + QStringLiteral("/index.json"))) {
      return error;
    }
    // last: the players' launchers take the new version only once its files are there
    configuration_["client_version"] = request_.version.toStdString();
    if (auto error = write_file_atomically(request_.webroot + QStringLiteral("/config.json"),
                                           json_file_text(configuration_))) {
      return QStringLiteral("config.json: ") + *error;
    }
    return std::nullopt;
  }

  const PublishRequest& request_;
  const QString update_;
  const QString version_folder_;
  PreviousIndex previous_;
  Json configuration_;
  ClientListing client_;
  std::unique_ptr<QTemporaryDir> staging_;
  WrittenPackage package_;
  Json index_;
  bool launcher_new_ = false;
};

}  // namespace

PublishOutcome publish(const PublishRequest& request) {
  PublishOutcome outcome;
  Publication publication(request);
  outcome.error = publication.check();
  if (!outcome.error) outcome.error = publication.stage();
  if (!outcome.error) outcome.error = publication.place();
  if (!outcome.error) outcome.report = publication.report();
  return outcome;
}

}  // namespace kelvanor::publish
