// The pictures of the window: the picture panel's cover crop with soft corners, and the
// files drawn at the screen's scale.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace kelvanor {

inline constexpr QSize PICTURE_SIZE{400, 410};

// Scaled so that it covers the target (one side exact), then cut around its centre.
QImage cover_crop(const QImage& source, QSize target = PICTURE_SIZE);

// The cover crop shown only inside a white rounded rectangle of radius 10; a null
// source leaves the white panel. `ratio` is the screen's device pixel ratio: the result
// covers the panel at that many pixels per point.
QImage rounded_picture(const QImage& source, qreal ratio = 1.0);

// The file drawn for the ratio: "name@2x.png" beside "name.png" above a ratio of 1,
// when there is one. Qt's icons pick it themselves; its pixmaps and images do not.
QString image_file_for(const QString& path, qreal ratio);

// The file scaled smoothly to a height in points, sharp at the ratio; no file, no pixmap.
QPixmap scaled_to_height(const QString& path, int height, qreal ratio);

}  // namespace kelvanor
