// What the fuzz targets share: a scratch folder of their own, a window built once, and a
// loopback web service that answers every request with the current input.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvanor {
class Launcher;
}

namespace kelvanor::fuzz {

// A folder of this process, made empty, below $KELVANOR_FUZZ_SCRATCH or the temporary
// folder; also the working directory, as the game folder is the launcher's.
QString scratch_folder();
void empty_scratch_folder();

void write_file(const QString& path, const QByteArray& content);
QByteArray read_file(const QString& path);

// Stops the run with the finding's words, as a sanitizer would.
[[noreturn]] void finding(const std::string& what);

// An offscreen application and one window, built in the scratch folder with the fake
// platform; its web service is the loopback server below.
Launcher& window();
// Forgets what the window's fake platform recorded (its log lines, its calls), so that
// memory does not grow with the number of inputs.
void forget_platform_record();

// The body every request to the loopback server gets from now on, with status 200.
void serve(const QByteArray& body);

inline QByteArray bytes_of(const uint8_t* data, size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

}  // namespace kelvanor::fuzz
