// The picture of the picture panel: covers its area, centre-cropped, soft corners.
#pragma once

#include <QImage>
#include <QSize>

namespace kelvanor {

inline constexpr QSize PICTURE_SIZE{400, 410};

// Scaled so that it covers the target (one side exact), then cut around its centre.
QImage cover_crop(const QImage& source, QSize target = PICTURE_SIZE);

// The cover crop shown only inside a white rounded rectangle of radius 10; a null
// source leaves the white panel.
QImage rounded_picture(const QImage& source);

}  // namespace kelvanor
