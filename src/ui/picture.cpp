#include "ui/picture.h"

#include <QFileInfo>
#include <QPainter>

namespace kelvanor {

QImage cover_crop(const QImage& source, QSize target) {
  QImage scaled = source.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  const int x = (scaled.width() - target.width()) / 2;
  const int y = (scaled.height() - target.height()) / 2;
  return scaled.copy(x, y, target.width(), target.height());
}

QImage rounded_picture(const QImage& source, qreal ratio) {
  const QSize pixels = (QSizeF(PICTURE_SIZE) * ratio).toSize();
  QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  result.setDevicePixelRatio(ratio);
  QPainter painter(&result);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255));
  painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(PICTURE_SIZE)), 10, 10);
  if (!source.isNull()) {
    // the white shape is the mask: the picture keeps only the pixels inside it
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QImage crop = cover_crop(source, pixels);
    crop.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(0, 0), crop);
  }
  return result;
}

QString image_file_for(const QString& path, qreal ratio) {
  if (ratio <= 1.0) return path;
  const QFileInfo file(path);
  const QString larger = file.path() + '/' + file.completeBaseName() + "@2x." + file.suffix();
  return QFileInfo::exists(larger) ? larger : path;
}

QPixmap scaled_to_height(const QString& path, int height, qreal ratio) {
  const QImage image(image_file_for(path, ratio));
  if (image.isNull()) return QPixmap();
  QImage scaled = image.scaledToHeight(qRound(height * ratio), Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(ratio);
  return QPixmap::fromImage(scaled);
}

}  // namespace kelvanor
