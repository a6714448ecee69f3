#include "ui/picture.h"

#include <QPainter>

namespace kelvanor {

QImage cover_crop(const QImage& source, QSize target) {
  QImage scaled = source.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  const int x = (scaled.width() - target.width()) / 2;
  const int y = (scaled.height() - target.height()) / 2;
  return scaled.copy(x, y, target.width(), target.height());
}

QImage rounded_picture(const QImage& source) {
  QImage result(PICTURE_SIZE, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255));
  painter.drawRoundedRect(QRectF(result.rect()), 10, 10);
  if (!source.isNull()) {
    // the white shape is the mask: the picture keeps only the pixels inside it
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.drawImage(0, 0, cover_crop(source));
  }
  return result;
}

}  // namespace kelvanor
