#include "update/publication.h"

#include <QUrl>
#include <string>

#include "base/atomic_file.h"
#include "base/dbg.h"
#include "base/text.h"
#include "update/signature.h"

namespace kelvanor {

namespace {

// An index lists every file of the client: as many as a manifest holds.
constexpr std::size_t INDEX_BODY_LIMIT = std::size_t{64} << 20;
// four short lines; the trusted comment is the only one of any length
constexpr std::size_t SIGNATURE_BODY_LIMIT = std::size_t{64} << 10;
// a serial has at most 19 digits; a file much larger is none
constexpr qint64 SERIAL_FILE_LIMIT = 64;

struct Fetched {
  std::optional<std::string> body;  // none: the host has no such file (404)
  std::optional<QString> error;
};

Fetched fetch(HttpRequest request, const QString& url, std::size_t limit) {
  request.url = url.toStdString();
  request.body_limit = limit;
  const HttpResult result = http_get(request);
  if (result.error) {
    return {std::nullopt, url + " could not be fetched: " + QString::fromStdString(*result.error)};
  }
  if (result.response.status == 404) return {};
  if (result.response.status != 200) {
    return {std::nullopt, url + " could not be fetched: the server answered " +
                              QString::number(result.response.status)};
  }
  return {result.response.body, std::nullopt};
}

Publication refuse(const QString& words) {
  _dbg("[UPDATE] Update refused: " + QString(words).replace('\n', ' ').toStdString());
  Publication publication;
  publication.state = Publication::State::refused;
  publication.refusal = words;
  return publication;
}

// The serial accepted last; none when no signed update was applied yet. A file there that
// is no such record (damaged, a folder, a pipe) is refused rather than read as none: that
// would let any older index through.
struct AcceptedSerial {
  std::optional<long long> serial;
  std::optional<QString> error;
};

AcceptedSerial accepted_serial(const GameFolder& folder) {
  const QString path = folder.accepted_serial();
  const FileReading reading = read_local_file(path, SERIAL_FILE_LIMIT);
  const QString remedy = QStringLiteral("; remove it to accept the published serial");
  if (reading.state == FileReading::State::missing) return {};
  if (reading.state == FileReading::State::failed) {
    return {std::nullopt,
            "the last accepted serial cannot be read from " + path + ": " +
                (reading.too_large ? QStringLiteral("the file is too large") : reading.error) +
                remedy};
  }
  const std::optional<long long> serial = whole_number(QString::fromLatin1(reading.bytes));
  if (!serial || *serial < 0) {
    return {std::nullopt, path + " holds no serial" + remedy};
  }
  return {serial, std::nullopt};
}

}  // namespace

Publication fetch_publication(const GameFolder& folder, const HttpRequest& package_request,
                              const QString& key, const QDateTime& now) {
  const QString index_url =
      QUrl(QString::fromStdString(package_request.url)).resolved(QUrl("index.json")).toString();
  const Fetched index_file = fetch(package_request, index_url, INDEX_BODY_LIMIT);
  if (index_file.error) {
    if (!key.isEmpty()) return refuse("The update index is not available: " + *index_file.error);
    // unsigned, the index only saves bytes: a host that keeps none, whatever it answers
    // for it (object stores say 403), updates as it always did
    _dbg("[UPDATE] No update index (" + index_file.error->toStdString() +
         "); the package is used as it is");
    return {};
  }
  if (!index_file.body) {
    if (!key.isEmpty()) {
      return refuse("The update is not signed: the server publishes no update index (" + index_url +
                    ")");
    }
    _dbg("[UPDATE] No update index on the server; the package is used as it is");
    return {};
  }
  const QByteArray text = QByteArray::fromStdString(*index_file.body);

  Publication publication;
  if (!key.isEmpty()) {
    const QString signature_url = index_url + ".minisig";
    const Fetched signature = fetch(package_request, signature_url, SIGNATURE_BODY_LIMIT);
    if (signature.error) {
      return refuse("The update's signature is not available: " + *signature.error);
    }
    if (!signature.body) {
      return refuse("The update is not signed: the server publishes no signature (" +
                    signature_url + ")");
    }
    const SignatureVerdict verdict =
        verify_signature(text, QByteArray::fromStdString(*signature.body), key);
    if (verdict.check != SignatureCheck::valid) {
      return refuse("The update index's signature is not accepted: " + verdict.words);
    }
    publication.is_signed = true;
  }

  std::variant<PackageIndex, QString> read = read_package_index(text, index_url);
  if (auto* words = std::get_if<QString>(&read)) return refuse(*words);
  PackageIndex& index = std::get<PackageIndex>(read);

  if (publication.is_signed) {
    if (index.expires && *index.expires <= now) {
      return refuse("The update index expired on " + index.expires->toString(Qt::ISODate) +
                    ": the server's copy is no longer kept up to date");
    }
    const AcceptedSerial accepted = accepted_serial(folder);
    if (accepted.error) {
      return refuse("The update index cannot be checked for a rollback: " + *accepted.error);
    }
    if (accepted.serial && index.serial < *accepted.serial) {
      return refuse("The update index is older than the one applied last (serial " +
                    QString::number(index.serial) + ", last " + QString::number(*accepted.serial) +
                    "): a rollback is refused");
    }
  }
  publication.state = Publication::State::usable;
  publication.index = std::move(index);
  return publication;
}

std::optional<QString> record_accepted_serial(const GameFolder& folder, long long serial) {
  return write_file_atomically(folder.accepted_serial(), QByteArray::number(serial) + "\r\n");
}

}  // namespace kelvanor
