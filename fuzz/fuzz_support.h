// What the fuzz targets share: a scratch folder of their own, an offscreen application,
// the fake platform, and a loopback web service that answers every request with the
// current input.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/web_service.h"
#include "platform/platform.h"

namespace kelvanor::fuzz {

// A folder of this process, made empty, below $KELVANOR_FUZZ_SCRATCH or the temporary
// folder; also the working directory, as the game folder is the launcher's.
QString scratch_folder();
void empty_scratch_folder();

void write_file(const QString& path, const QByteArray& content);
QByteArray read_file(const QString& path);

// Stops the run with the finding's words, as a sanitizer would.
[[noreturn]] void finding(const std::string& what);

// Stops the run as a finding when the work of its scope has not ended within `seconds`:
// a layout that holds the window is a fault long before libFuzzer's own -timeout.
class Deadline {
 public:
  Deadline(std::string what, int seconds);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  struct State;
  State* state_;
};

// The offscreen application, made once; the fonts and styles that Qt loads on first use
// and keeps are loaded here, before the first input, so that libFuzzer's leak check of
// each input does not take them for a leak.
void application();

// The fake platform, which also takes the diagnostic lines.
platform::Platform& os();
// Forgets what the fake platform recorded (its log lines, its calls), so that memory
// does not grow with the number of inputs.
void forget_platform_record();

// Both origins on the loopback server below.
WebService web_service();

// The body every request to the loopback server gets from now on, with status 200.
void serve(const QByteArray& body);

inline QByteArray bytes_of(const uint8_t* data, size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

}  // namespace kelvanor::fuzz
