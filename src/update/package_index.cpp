#include "update/package_index.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>
#include <limits>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/json_reader.h"
#include "update/package.h"
#include "update/zip_directory.h"

namespace kelvanor {

namespace {

// A member that cannot be used; its words name the member as the index spells it.
struct Fault {
  QString words;
};

QString quoted(const Json& value) {
  std::string text = value.dump();
  if (text.size() > 80) text = text.substr(0, 77) + "...";
  return QString::fromStdString(text);
}

const Json& required(const Json& object, const char* name, const QString& where) {
  const auto it = object.find(name);
  if (it == object.end()) throw Fault{where + name + " is missing"};
  return *it;
}

QString text_member(const Json& object, const char* name, const QString& where) {
  const Json& value = required(object, name, where);
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
    throw Fault{where + name + " is not a text: " + quoted(value)};
  }
  return QString::fromStdString(value.get<std::string>());
}

// A whole number as JSON writes it, never a fraction, a text or a sign.
long long count_member(const Json& object, const char* name, const QString& where) {
  const Json& value = required(object, name, where);
  if (!value.is_number_unsigned() ||
      value.get<unsigned long long>() >
          static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
    throw Fault{where + name + " is not a whole number of 0 or more: " + quoted(value)};
  }
  return value.get<long long>();
}

QString digest_member(const Json& object, const QString& where) {
  static const QRegularExpression hex(QStringLiteral("\\A[0-9a-fA-F]{64}\\z"));
  const Json& value = required(object, "sha256", where);
  if (!value.is_string() ||
      !hex.match(QString::fromStdString(value.get<std::string>())).hasMatch()) {
    throw Fault{where + "sha256 is not a SHA-256 in hex: " + quoted(value)};
  }
  return QString::fromStdString(value.get<std::string>()).toLower();
}

const Json& object_member(const Json& parent, const char* name, const QString& where) {
  const Json& value = required(parent, name, where);
  if (!value.is_object()) throw Fault{where + name + " is not an object"};
  return value;
}

// `reference` against the index's own URL; only https is fetched.
QString download_url(const QString& reference, const QUrl& index_url, const QString& where) {
  const QUrl relative(reference, QUrl::StrictMode);
  if (!relative.isValid()) throw Fault{where + "url is not a URL: " + reference};
  const QUrl resolved = index_url.resolved(relative);
  if (resolved.scheme() != QLatin1String("https") || resolved.host().isEmpty()) {
    throw Fault{where + "url is not an https URL: " + resolved.toString()};
  }
  return resolved.toString(QUrl::FullyEncoded);
}

IndexedFile download(const Json& object, const QUrl& index_url, const QString& where,
                     const std::optional<QString>& default_url) {
  IndexedFile file;
  const QString reference = default_url && object.find("url") == object.end()
                                ? *default_url
                                : text_member(object, "url", where);
  file.name = download_url(reference, index_url, where);
  file.size = count_member(object, "size", where);
  file.sha256 = digest_member(object, where);
  return file;
}

// RFC 3339 in UTC ("Z"), seconds' fractions allowed.
QDateTime utc_time(const Json& value) {
  static const QRegularExpression form(QStringLiteral(
      "\\A(\\d{4})-(\\d{2})-(\\d{2})[Tt](\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?[Zz]\\z"));
  const QRegularExpressionMatch match =
      value.is_string() ? form.match(QString::fromStdString(value.get<std::string>()))
                        : QRegularExpressionMatch();
  if (!match.hasMatch())
    throw Fault{"expires is not a UTC time as RFC 3339 writes it: " + quoted(value)};
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  const int milliseconds = match.captured(7).leftJustified(3, '0').left(3).toInt();
  const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(),
                   milliseconds);
  if (!date.isValid() || !time.isValid())
    throw Fault{"expires is not a real time: " + quoted(value)};
  return QDateTime(date, time, Qt::UTC);
}

PackageIndex read_index(const Json& document, const QUrl& index_url) {
  if (!document.is_object()) throw Fault{QStringLiteral("it is not a JSON object")};
  const Json& format = required(document, "format", {});
  if (!format.is_number_unsigned() || format.get<unsigned long long>() != 1)
    throw Fault{"its format is not one this launcher reads: " + quoted(format)};

  PackageIndex index;
  index.serial = count_member(document, "serial", {});
  if (const auto it = document.find("expires"); it != document.end()) index.expires = utc_time(*it);
  index.version = text_member(document, "version", {});
  index.package = download(object_member(document, "package", {}), index_url,
                           QStringLiteral("package."), QStringLiteral("update.zip"));

  const Json& files = required(document, "files", {});
  if (!files.is_array()) throw Fault{QStringLiteral("files is not a list")};
  QHash<QString, int> seen;
  index.files.reserve(files.size());
  for (const Json& entry : files) {
    const QString where = "files[" + QString::number(index.files.size()) + "].";
    if (!entry.is_object()) throw Fault{where.chopped(1) + " is not an object"};
    IndexedFile file;
    file.name = text_member(entry, "name", where);
    file.size = count_member(entry, "size", where);
    file.sha256 = digest_member(entry, where);
    if (seen.contains(file.name)) throw Fault{"files names " + file.name + " twice"};
    seen.insert(file.name, 0);
    index.files.push_back(std::move(file));
  }

  if (const auto it = document.find("launcher"); it != document.end()) {
    if (!it->is_object()) throw Fault{QStringLiteral("launcher is not an object")};
    const QString where = QStringLiteral("launcher.");
    LauncherRelease launcher;
    launcher.version = text_member(*it, "version", where);
    launcher.program = download(*it, index_url, where, std::nullopt);
    index.launcher = std::move(launcher);
  }
  return index;
}

}  // namespace

std::variant<PackageIndex, QString> read_package_index(const QByteArray& text,
                                                       const QString& index_url) {
  const QString prefix = QStringLiteral("The update index cannot be used: ");
  JsonReading reading =
      read_json(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
  if (!reading.document) return prefix + QString::fromStdString(reading.error);
  try {
    return read_index(*reading.document, QUrl(index_url));
  } catch (const Fault& fault) {
    return prefix + fault.words;
  }
}

std::optional<QString> check_index_agrees(const PackageIndex& index,
                                          const PackageListing& listing) {
  const QString prefix = QStringLiteral("The update index does not match the package: ");
  if (!listing.directory) return prefix + QStringLiteral("the package was not listed");
  QHash<QString, const IndexedFile*> listed;
  for (const IndexedFile& file : index.files) listed.insert(file.name, &file);
  QHash<QString, bool> matched;
  for (std::size_t k = 0; k < listing.members.size(); ++k) {
    const PackageMember member = listing.members[k];
    // folders hold no bytes of their own, and the skipped files are never placed
    if (member.directory || is_skipped_member(member)) continue;
    const IndexedFile* const file = listed.value(member.name);
    if (!file) return prefix + member.name + " is not in the index";
    if (matched.contains(member.name)) return prefix + member.name + " is twice in the package";
    matched.insert(member.name, true);
    if (member.index < 0 || static_cast<std::size_t>(member.index) >= listing.directory->size()) {
      return prefix + member.name + " is not in the package's directory";
    }
    const quint64 size = listing.directory->uncompressed(static_cast<std::size_t>(member.index));
    if (size != static_cast<quint64>(file->size)) {
      return prefix + member.name + " holds " + QString::number(size) + " bytes, the index says " +
             QString::number(file->size);
    }
  }
  for (const IndexedFile& file : index.files) {
    if (!matched.contains(file.name)) return prefix + file.name + " is not in the package";
  }
  return std::nullopt;
}

}  // namespace kelvanor
