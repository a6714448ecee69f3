#pragma once

#include <QTemporaryFile>

namespace kelvanor {

// Unbuffered, so that a short write (a full disk) is seen at once and not lost in a flush.
class UnbufferedTemporaryFile : public QTemporaryFile {
 public:
  using QTemporaryFile::QTemporaryFile;
  bool open_unbuffered() { return open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
};

}  // namespace kelvanor
