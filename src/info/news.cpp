// The news carousel over the picture.
#include <QLayoutItem>
#include <QStackedLayout>

#include "ui/launcher.h"

namespace kelvanor {

void Launcher::load_news() {
  // the slides are rebuilt from scratch on every load
  while (QLayoutItem* item = news_content_layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

}  // namespace kelvanor
