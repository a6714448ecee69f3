#include "signing_fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <stdexcept>

#include "host_programs.h"

namespace kelvanor::testing {

namespace {

[[noreturn]] void fail(const std::string& what) {
  ADD_FAILURE() << what;
  throw std::runtime_error(what);
}

void run_minisign(const QStringList& arguments) {
  QProcess minisign;
  minisign.setProcessChannelMode(QProcess::MergedChannels);
  start_host_program(minisign, QStringLiteral("minisign"), arguments);
  if (!minisign.waitForStarted()) {
    fail("minisign did not start: " + minisign.errorString().toStdString());
  }
  minisign.closeWriteChannel();
  // no limit: making a key is never what a test measures
  minisign.waitForFinished(-1);
  if (minisign.exitStatus() != QProcess::NormalExit || minisign.exitCode() != 0) {
    fail("minisign " + arguments.join(' ').toStdString() + " failed:\n" +
         minisign.readAll().toStdString());
  }
}

QByteArray read_whole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) fail("cannot read " + path.toStdString());
  return file.readAll();
}

}  // namespace

SigningKey make_signing_key(const QString& folder, const QString& name) {
  const QString public_file = QDir(folder).filePath(name + ".pub");
  SigningKey key{{}, QDir(folder).filePath(name + ".key")};
  run_minisign({"-G", "-W", "-f", "-p", host_path(public_file), "-s", host_path(key.secret_file)});
  // "untrusted comment: ..." and then the key's line
  const QList<QByteArray> lines = read_whole(public_file).split('\n');
  if (lines.size() < 2 || lines[1].trimmed().isEmpty()) fail("minisign wrote no public key");
  key.public_key = QString::fromLatin1(lines[1].trimmed());
  return key;
}

QByteArray sign_bytes(const SigningKey& key, const QString& folder, const QByteArray& message,
                      const QStringList& options) {
  const QString message_file = QDir(folder).filePath(QStringLiteral("signed-message"));
  QFile file(message_file);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(message) != message.size()) {
    fail("cannot write " + message_file.toStdString());
  }
  file.close();
  QFile::remove(message_file + ".minisig");
  run_minisign(QStringList{"-S", "-s", host_path(key.secret_file), "-m", host_path(message_file)} +
               options);
  return read_whole(message_file + ".minisig");
}

}  // namespace kelvanor::testing
