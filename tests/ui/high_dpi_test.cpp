// The window's pictures at the screen's scale: drawn from the files made for it, pixel
// for pixel, so that nothing is enlarged and blurred. The suite runs at scale 1 and,
// under the prefix "scale2.", at scale 2.
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QWindow>
#include <gmock/gmock.h>

#include "launcher_fixture.h"

inline void PrintTo(const QSize& size, std::ostream* out) {
  *out << size.width() << "x" << size.height();
}

namespace kelvanor {
namespace {

class Pictures : public testing::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    QDir().mkpath("Launcher/images");
    QDirIterator images(KELVANOR_ASSET_IMAGES);
    while (images.hasNext()) {
      const QString source = images.next();
      if (images.fileInfo().isFile()) {
        ASSERT_TRUE(QFile::copy(source, "Launcher/images/" + images.fileName()));
      }
    }
    ratio = qApp->devicePixelRatio();
  }

  // The file the window should draw from at this scale.
  QImage file_for(const QString& name) const {
    const QString file = ratio > 1 ? name + "@2x.png" : name + ".png";
    QImage image("Launcher/images/" + file);
    EXPECT_FALSE(image.isNull()) << file.toStdString();
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }

  qreal ratio = 1;
};

TEST_F(Pictures, LogoAndPictureAreDrawnFromTheFileOfTheScreensScale) {
  Launcher& w = build();
  w.show();
  const QPixmap logo = child<QLabel>("logo")->pixmap(Qt::ReturnByValue);
  EXPECT_EQ(logo.devicePixelRatio(), ratio);
  EXPECT_EQ(logo.height(), qRound(32 * ratio));
  // the logo's files are drawn at its shown height: nothing to scale
  EXPECT_EQ(logo.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), file_for("logo"));

  const QPixmap picture = child<QLabel>("picture")->pixmap(Qt::ReturnByValue);
  EXPECT_EQ(picture.devicePixelRatio(), ratio);
  EXPECT_EQ(picture.size(), (QSizeF(400, 410) * ratio).toSize());
  const QImage drawn = picture.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage foto = file_for("foto");
  ASSERT_EQ(foto.size(), drawn.size());
  for (QPoint p : {QPoint(foto.width() / 2, foto.height() / 2), QPoint(40, 40)})
    EXPECT_EQ(drawn.pixel(p), foto.pixel(p)) << p.x() << "," << p.y();
}

struct IconCase {
  const char* widget;
  const char* file;  // empty: a flag of the language selector
};

class Icons : public Pictures, public ::testing::WithParamInterface<IconCase> {};

TEST_P(Icons, AreDrawnFromTheFileOfTheScreensScale) {
  Launcher& w = build();
  w.show();
  QIcon icon;
  QSize size;
  if (auto* button = qobject_cast<QPushButton*>(child<QWidget>(GetParam().widget))) {
    icon = button->icon();
    size = button->iconSize();
  } else {
    auto* combo = child<QComboBox>(GetParam().widget);
    icon = combo->itemIcon(0);
    size = combo->iconSize();
  }
  const QPixmap shown = icon.pixmap(w.windowHandle(), size);
  EXPECT_EQ(shown.devicePixelRatio(), ratio);
  const QImage file = file_for(GetParam().file);
  const QSize expected = file.size().scaled(size * ratio, Qt::KeepAspectRatio);
  EXPECT_EQ(shown.size(), file.size().boundedTo(expected));
  if (shown.size() == file.size()) {
    EXPECT_EQ(shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), file);
  }
}

INSTANTIATE_TEST_SUITE_P(Buttons, Icons,
                         ::testing::Values(IconCase{"min_btn", "minimize"},
                                           IconCase{"close_btn", "close"},
                                           IconCase{"lang_combo", "en"}),
                         [](const auto& info) { return std::string(info.param.widget); });

}  // namespace
}  // namespace kelvanor
