// What the launcher host publishes beside the package: the bytes of index.json, read
// as an update would, and the same bytes as index.json.minisig, checked against a key.
#include <QRegularExpression>

#include "fuzz_support.h"
#include "update/package_index.h"
#include "update/signature.h"

using namespace kelvanor;

namespace {

const QString INDEX_URL = QStringLiteral("https://launcher.example/update/index.json");
// a key that signed nothing: whatever the fuzzer writes, no signature may hold
const QString PUBLIC_KEY =
    QStringLiteral("RWQBAgMEBQYHCAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");

bool is_https(const QString& url) { return url.startsWith(QLatin1String("https://")); }

void check_index(const PackageIndex& index) {
  static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
  if (!is_https(index.package.name)) fuzz::finding("a package URL that is not https");
  if (!digest.match(index.package.sha256).hasMatch())
    fuzz::finding("a package digest that is no SHA-256");
  for (const IndexedFile& file : index.files) {
    if (!digest.match(file.sha256).hasMatch()) fuzz::finding("a file digest that is no SHA-256");
    if (file.size < 0) fuzz::finding("a file of negative size");
  }
  if (index.launcher && !is_https(index.launcher->program.name)) {
    fuzz::finding("a launcher URL that is not https");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::application();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = fuzz::bytes_of(data, size);
  const std::variant<PackageIndex, QString> read = read_package_index(bytes, INDEX_URL);
  if (const auto* index = std::get_if<PackageIndex>(&read)) check_index(*index);
  if (const auto* words = std::get_if<QString>(&read); words && words->isEmpty()) {
    fuzz::finding("an index refused without a reason");
  }

  const SignatureVerdict verdict = verify_signature(QByteArrayLiteral("{}"), bytes, PUBLIC_KEY);
  if (verdict.check == SignatureCheck::valid) fuzz::finding("a signature no key made was accepted");
  if (verdict.words.isEmpty()) fuzz::finding("a signature refused without a reason");
  return 0;
}
