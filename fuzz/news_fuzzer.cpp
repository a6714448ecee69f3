// The news file as the carousel reads it: split into slides, each laid out as the label
// shows it. A crash, a hang (libFuzzer's -timeout) or memory past its limits is a finding.
#include <QFrame>
#include <QLabel>

#include "fuzz_support.h"
#include "info/news.h"
#include "ui/launcher.h"

using namespace kelvanor;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::window();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = fuzz::bytes_of(data, size);
  for (const NewsSection& section : split_news(QString::fromUtf8(bytes))) news_slide_text(section);

  Launcher& window = fuzz::window();
  fuzz::forget_platform_record();
  fuzz::write_file("Launcher/news.txt", bytes);
  window.load_news();
  // the rich text is laid out when the label is measured
  for (QLabel* slide : window.news_content->findChildren<QLabel*>()) slide->heightForWidth(430);
  return 0;
}
