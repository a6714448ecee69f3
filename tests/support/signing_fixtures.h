// Keys and signatures made by the real minisign tool at test time, so that no secret key
// is ever kept with the tests. Under Wine the tool is the Linux side's, reached as the
// other host programs are.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kelvanor::testing {

struct SigningKey {
  QString public_key;   // the base64 line, as the build setting holds it
  QString secret_file;  // unencrypted, inside the test's scratch folder
};

// A new key pair in `folder` (named after `name`). Fails the test and throws
// std::runtime_error when minisign is missing or fails.
SigningKey make_signing_key(const QString& folder, const QString& name);

// The .minisig file of `message` signed with `key`, written and read back in `folder`;
// `options` go to minisign as well ("-l" for the unhashed kind). Fails and throws as above.
QByteArray sign_bytes(const SigningKey& key, const QString& folder, const QByteArray& message,
                      const QStringList& options = {});

}  // namespace kelvanor::testing
