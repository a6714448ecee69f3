#include "zip_fixtures.h"

#include <QProcess>
#include <gtest/gtest.h>

#include "host_programs.h"

namespace kelvanor::testing {

namespace {

const char* const HELPERS = R"PY(
import os, struct, subprocess, zipfile

def tool(*command, cwd='.'):
    done = subprocess.run(command, cwd=cwd, capture_output=True)
    if done.returncode != 0:
        raise SystemExit('%s failed: %s %s' % (command, done.stdout, done.stderr))

def put(path, data):
    os.makedirs(os.path.dirname(path) or '.', exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)

def patch(path, old, new):
    assert len(old) == len(new)
    data = open(path, 'rb').read()
    # a name is stored twice: in its local header and in the central directory
    assert data.count(old) == 2, (old, data.count(old))
    put(path, data.replace(old, new))

def reorder_central_directory(path, order):
    data = open(path, 'rb').read()
    end = data.rfind(b'PK\x05\x06')
    size, start = struct.unpack('<II', data[end + 12:end + 20])
    records, at = [], start
    while at < start + size:
        n, e, c = struct.unpack('<HHH', data[at + 28:at + 34])
        records.append(data[at:at + 46 + n + e + c])
        at += 46 + n + e + c
    put(path, data[:start] + b''.join(records[i] for i in order) + data[start + size:])

def data_offset(path, member):
    with zipfile.ZipFile(path) as z:
        header = z.getinfo(member).header_offset
    data = open(path, 'rb').read()
    n, e = struct.unpack('<HH', data[header + 26:header + 30])
    return header + 30 + n + e

def overwrite(path, at, data):
    content = bytearray(open(path, 'rb').read())
    content[at:at + len(data)] = data
    put(path, bytes(content))
)PY";

}  // namespace

bool run_python(const QString& folder, const QString& script) {
  QProcess python;
  python.setWorkingDirectory(folder);
  python.setProcessChannelMode(QProcess::MergedChannels);
  start_host_program(python, "python3", {"-c", QString::fromUtf8(HELPERS) + script});
  if (!python.waitForStarted()) {
    ADD_FAILURE() << "python3 did not start: " << python.errorString().toStdString();
    return false;
  }
  // no limit: building an archive is never what a test measures
  python.waitForFinished(-1);
  if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
    ADD_FAILURE() << "fixture script failed:\n" << python.readAll().toStdString();
    return false;
  }
  return true;
}

}  // namespace kelvanor::testing
