// The Linux programs that build the tests' fixtures and serve them (python3, bash, curl,
// zip, 7z, openssl). Natively a test starts them as they are. In the Windows lane the
// tests run under Wine, where a Linux program gets neither our standard streams nor a
// process handle, so they are started through host_run.exe, which relays both: the
// QProcess reads, writes, waits and kills as it would natively.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kelvanor::testing {

void start_host_program(QProcess& process, const QString& program, const QStringList& arguments);

// A path of ours as those programs see it: natively the same; under Wine the Linux path
// that winepath gives. Fails the test and throws std::runtime_error when there is none.
QString host_path(const QString& path);

// Whether the Linux side has `program` on its PATH.
bool host_has_program(const QString& program);

}  // namespace kelvanor::testing
