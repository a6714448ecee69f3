#include "update/signature.h"

#include <QList>
#include <sodium.h>

namespace kelvanor {

namespace {

constexpr int ALGORITHM_BYTES = 2;
constexpr int KEY_ID_BYTES = 8;
constexpr int PUBLIC_KEY_BYTES = ALGORITHM_BYTES + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES;
constexpr int SIGNATURE_BYTES = ALGORITHM_BYTES + KEY_ID_BYTES + crypto_sign_BYTES;

const QByteArray UNTRUSTED_PREFIX = QByteArrayLiteral("untrusted comment: ");
const QByteArray TRUSTED_PREFIX = QByteArrayLiteral("trusted comment: ");

// Strict base64 of exactly `size` bytes; empty otherwise.
QByteArray decode(const QByteArray& text, int size) {
  const auto result =
      QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
  if (!result || result.decoded.size() != size) return {};
  return result.decoded;
}

const unsigned char* bytes(const QByteArray& data) {
  return reinterpret_cast<const unsigned char*>(data.constData());
}

SignatureVerdict refused(SignatureCheck check, const QString& words) { return {check, words, {}}; }

}  // namespace

SignatureVerdict verify_signature(const QByteArray& message, const QByteArray& signature_file,
                                  const QString& public_key) {
  // safe to call again and from any thread; it picks the fastest implementations
  if (sodium_init() < 0) {
    return refused(SignatureCheck::malformed_key,
                   QStringLiteral("the signature library cannot start"));
  }
  const QByteArray key = decode(public_key.toLatin1(), PUBLIC_KEY_BYTES);
  if (key.isEmpty() || !key.startsWith("Ed")) {
    return refused(SignatureCheck::malformed_key,
                   QStringLiteral("the signing key is not a minisign public key"));
  }

  // untrusted comment, signature, trusted comment, global signature; a last line end is
  // optional, and a CR before a line end belongs to it
  QList<QByteArray> lines = signature_file.split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QByteArray& line : lines) {
    if (line.endsWith('\r')) line.chop(1);
  }
  const QString malformed_words = QStringLiteral("the signature file is not in minisign's format");
  if (lines.size() != 4 || !lines[0].startsWith(UNTRUSTED_PREFIX) ||
      !lines[2].startsWith(TRUSTED_PREFIX)) {
    return refused(SignatureCheck::malformed, malformed_words);
  }
  const QByteArray signature = decode(lines[1], SIGNATURE_BYTES);
  const QByteArray global = decode(lines[3], crypto_sign_BYTES);
  if (signature.isEmpty() || global.isEmpty())
    return refused(SignatureCheck::malformed, malformed_words);
  const QByteArray algorithm = signature.left(ALGORITHM_BYTES);
  // "ED" signs the message's BLAKE2b-512 hash (minisign's default), "Ed" the message
  const bool hashed = algorithm == "ED";
  if (!hashed && algorithm != "Ed") return refused(SignatureCheck::malformed, malformed_words);

  if (signature.mid(ALGORITHM_BYTES, KEY_ID_BYTES) != key.mid(ALGORITHM_BYTES, KEY_ID_BYTES)) {
    return refused(SignatureCheck::another_key,
                   QStringLiteral("the signature was made with another key"));
  }
  const unsigned char* const ed25519_key = bytes(key) + ALGORITHM_BYTES + KEY_ID_BYTES;
  const QByteArray detached = signature.mid(ALGORITHM_BYTES + KEY_ID_BYTES);

  QByteArray signed_bytes = message;
  if (hashed) {
    signed_bytes = QByteArray(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(signed_bytes.data()),
                       static_cast<std::size_t>(signed_bytes.size()), bytes(message),
                       static_cast<unsigned long long>(message.size()), nullptr, 0);
  }
  if (crypto_sign_verify_detached(bytes(detached), bytes(signed_bytes),
                                  static_cast<unsigned long long>(signed_bytes.size()),
                                  ed25519_key) != 0) {
    return refused(SignatureCheck::bad_signature,
                   QStringLiteral("the signature does not match: the file changed after signing"));
  }

  const QByteArray trusted_comment = lines[2].mid(TRUSTED_PREFIX.size());
  const QByteArray vouched = detached + trusted_comment;
  if (crypto_sign_verify_detached(bytes(global), bytes(vouched),
                                  static_cast<unsigned long long>(vouched.size()),
                                  ed25519_key) != 0) {
    return refused(SignatureCheck::bad_trusted_comment,
                   QStringLiteral("the signature's trusted comment does not match its signature"));
  }
  return {SignatureCheck::valid, {}, QString::fromUtf8(trusted_comment)};
}

}  // namespace kelvanor
