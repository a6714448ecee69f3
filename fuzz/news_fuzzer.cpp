// The news file as the carousel reads it: split into slides, each laid out and painted as
// the label shows it. A crash, a layout past its deadline or memory past its limits is a
// finding.
#include <QLabel>

#include "fuzz_support.h"
#include "info/news.h"
#include "settings/translations.h"
#include "ui/news_carousel.h"

using namespace kelvanor;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::application();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const GameFolder folder;
  static Translations translations;
  static NewsCarousel* carousel = new NewsCarousel(translations, folder);
  const QByteArray bytes = fuzz::bytes_of(data, size);
  for (const NewsSection& section : split_news(QString::fromUtf8(bytes))) news_slide_text(section);

  fuzz::forget_platform_record();
  fuzz::write_file(folder.news(), bytes);
  const fuzz::Deadline deadline("the news slides' layout", 2);
  carousel->load_news();
  // the rich text is laid out when the label is measured, and again when it is painted
  for (QLabel* slide : carousel->findChildren<QLabel*>()) {
    slide->heightForWidth(430);
    slide->resize(360, 100);
    slide->grab();
  }
  return 0;
}
