#include "zip_fixtures.h"

#include <QProcess>
#include <gtest/gtest.h>

#include "host_programs.h"

namespace kelvanor::testing {

namespace {

const char* const HELPERS = R"PY(
import bz2, lzma, os, struct, subprocess, zipfile, zlib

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

def raw_zip(path, members, comment=b''):
    # Byte by byte, so that the archive can say what no zip tool writes. Each member is a
    # dict: name, content (uncompressed), method (0 stored, 8 deflate, 12 bzip2, 95 xz;
    # any other with its stored bytes as data), shares (the index of an earlier member
    # whose local header and data its record points at), at (where its record says its
    # local header is; nothing of it is written), declared (the uncompressed size it
    # states, Zip64 in its record when it needs it), stored_size (the compressed size it states).
    out, records = bytearray(), []
    for m in members:
        name = m['name'].encode('utf-8') if isinstance(m['name'], str) else m['name']
        content, method = m.get('content', b''), m.get('method', 0)
        if 'data' in m:
            data = m['data']
        elif method == 0:
            data = content
        elif method == 8:
            packer = zlib.compressobj(9, zlib.DEFLATED, -15)
            data = packer.compress(content) + packer.flush()
        elif method == 12:
            data = bz2.compress(content)
        elif method == 95:
            data = lzma.compress(content, format=lzma.FORMAT_XZ)
        crc = zlib.crc32(content)
        if 'shares' in m:
            offset, data, crc = records[m['shares']][1], records[m['shares']][2], records[m['shares']][4]
        elif 'at' in m:
            offset = m['at']
        else:
            offset = len(out)
            out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 63, 0x800, method, 0, 0x21, crc,
                               len(data), min(m.get('declared', len(content)), 0xffffffff),
                               len(name), 0) + name + data
        records.append((name, offset, data, method, crc, m.get('declared', len(content)),
                        m.get('stored_size', len(data))))
    start = len(out)
    for name, offset, data, method, crc, declared, stored_size in records:
        extra, size = b'', declared
        if declared >= 0xffffffff:
            extra, size = struct.pack('<HHQ', 1, 8, declared), 0xffffffff
        out += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 63, 63, 0x800, method, 0, 0x21,
                           crc, stored_size, size, len(name), len(extra), 0, 0, 0, 0,
                           offset) + name + extra
    out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(records), len(records),
                       len(out) - start, start, len(comment)) + comment
    put(path, bytes(out))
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
