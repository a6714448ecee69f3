// The signature of a publication: a detached file in minisign's format (Ed25519, the
// message itself or its BLAKE2b-512 hash signed, and a signed trusted comment), checked
// against a minisign public key.
#pragma once

#include <QByteArray>
#include <QString>

namespace kelvanor {

// Why a signature was not accepted, each its own reason: another key's signature must
// not read as a damaged download, nor a changed message as a damaged file.
enum class SignatureCheck {
  valid,
  malformed_key,        // the public key is no minisign public key
  malformed,            // the signature file is not in minisign's format
  another_key,          // made with a secret key whose key id is another
  bad_signature,        // the key's, but not over these bytes: the message changed
  bad_trusted_comment,  // the signature holds, its trusted comment does not
};

struct SignatureVerdict {
  SignatureCheck check = SignatureCheck::malformed;
  QString words;            // the reason, for the log and the error; empty when valid
  QString trusted_comment;  // what the signer vouched for beside the message, when valid
};

// `public_key` is the base64 line of a minisign public key ("Ed", the 8-byte key id and
// the 32-byte Ed25519 key); `signature_file` the whole .minisig file.
SignatureVerdict verify_signature(const QByteArray& message, const QByteArray& signature_file,
                                  const QString& public_key);

}  // namespace kelvanor
