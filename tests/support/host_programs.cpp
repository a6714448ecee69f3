#include "host_programs.h"

#include <QStandardPaths>

namespace kelvanor::testing {

void start_host_program(QProcess& process, const QString& program, const QStringList& arguments) {
  process.start(program, arguments);
}

QString host_path(const QString& path) { return path; }

bool host_has_program(const QString& program) {
  return !QStandardPaths::findExecutable(program).isEmpty();
}

}  // namespace kelvanor::testing
