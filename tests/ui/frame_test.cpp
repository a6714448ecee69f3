#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <algorithm>
#include <gmock/gmock.h>
#include <vector>

#include "info/castle_siege.h"
#include "launcher_fixture.h"
#include "ui/message_boxes.h"
#include "ui/picture.h"

namespace kelvanor {
namespace {

using testing::wait_until;

// Three bands across the long side: red, green in the middle, blue.
QImage banded(QSize size, bool across_width) {
  QImage image(size, QImage::Format_ARGB32);
  QPainter painter(&image);
  const int length = across_width ? size.width() : size.height();
  const int band = length / 4;
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
  const int starts[] = {0, band, length - band};
  const int lengths[] = {band, length - 2 * band, band};
  for (int i = 0; i < 3; ++i) {
    QRect r = across_width ? QRect(starts[i], 0, lengths[i], size.height())
                           : QRect(0, starts[i], size.width(), lengths[i]);
    painter.fillRect(r, colours[i]);
  }
  return image;
}

struct CropCase {
  QSize source;
  bool across_width;
};

class PictureCrop : public ::testing::TestWithParam<CropCase> {};

TEST_P(PictureCrop, CoversTheAreaAndKeepsTheCentre) {
  const CropCase& c = GetParam();
  QImage crop = cover_crop(banded(c.source, c.across_width));
  ASSERT_EQ(crop.size(), QSize(400, 410));
  // only the green middle band is left, edge to edge
  for (QPoint p :
       {QPoint(1, 1), QPoint(398, 1), QPoint(1, 408), QPoint(398, 408), QPoint(200, 205)}) {
    EXPECT_EQ(QColor(crop.pixel(p)).green(), 255) << p.x() << "," << p.y();
    EXPECT_EQ(QColor(crop.pixel(p)).red(), 0) << p.x() << "," << p.y();
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, PictureCrop,
                         ::testing::Values(CropCase{{1600, 410}, true},    // wider: height 410
                                           CropCase{{200, 820}, false}));  // narrower: width 400

TEST(Picture, ExactSizeIsShownUnchangedInsideRoundedCorners) {
  QImage source(400, 410, QImage::Format_ARGB32);
  source.fill(QColor(10, 120, 200));
  source.setPixel(200, 205, qRgb(255, 255, 0));
  QImage shown = rounded_picture(source);
  ASSERT_EQ(shown.size(), QSize(400, 410));
  EXPECT_EQ(QColor(shown.pixel(200, 205)), QColor(255, 255, 0));
  EXPECT_EQ(QColor(shown.pixel(20, 20)), QColor(10, 120, 200));
  EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0);  // outside the corner
  EXPECT_EQ(qAlpha(shown.pixel(399, 409)), 0);
}

TEST(Picture, MissingFileLeavesAWhiteRoundedPanel) {
  QImage shown = rounded_picture(QImage());
  EXPECT_EQ(QColor(shown.pixel(200, 205)), QColor(Qt::white));
  EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0);
}

class Frame : public testing::LauncherTest {};

TEST_F(Frame, IsAFixedFramelessTranslucentCard) {
  Launcher& w = build();
  EXPECT_EQ(w.size(), QSize(650, 490));
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  EXPECT_EQ(w.windowFlags() & ~Qt::Window, Qt::FramelessWindowHint);
  EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(w.windowTitle(), "Kelvanor Launcher");
  EXPECT_EQ(child<QWidget>("container")->styleSheet(),
            "QWidget#container { background-color: #fdfdfd; border-radius: 10px; }");
  auto* wrapper = qobject_cast<QHBoxLayout*>(child<QWidget>("container")->layout());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->contentsMargins(), QMargins(24, 24, 24, 24));
  EXPECT_EQ(wrapper->spacing(), 12);
  ASSERT_EQ(wrapper->count(), 2);
  EXPECT_EQ(wrapper->stretch(0), 2);
  EXPECT_EQ(wrapper->stretch(1), 3);
}

TEST_F(Frame, EveryWidgetIsFoundByItsNameAndIconButtonsAreNamedForScreenReaders) {
  Launcher& w = build();
  for (const char* name : {"container",       "fullscreen_cb",  "windowed_cb",
                           "res_label",       "resolution",     "sound_label",
                           "sound_combo",     "account_label",  "account_input",
                           "add_account_btn", "online_label",   "castle_timer",
                           "full_check",      "progress",       "lang_combo",
                           "min_btn",         "close_btn",      "news_prev_btn",
                           "news_next_btn",   "news_content",   "pagination_container",
                           "version_label",   "info_container", "image_container",
                           "picture",         "logo",           "separator"}) {
    EXPECT_NE(w.findChild<QWidget*>(name), nullptr) << name;
  }
  for (QPushButton* button :
       {child<QPushButton>("min_btn"), child<QPushButton>("close_btn"),
        child<QPushButton>("news_prev_btn"), child<QPushButton>("news_next_btn")}) {
    EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
  }
  for (int i = 0; i < child<QComboBox>("lang_combo")->count(); ++i) {
    EXPECT_FALSE(
        child<QComboBox>("lang_combo")->itemData(i, Qt::AccessibleTextRole).toString().isEmpty());
  }
}

TEST_F(Frame, PicturePanelSitsAtTheBottomRightWithTheNewsOverIt) {
  Launcher& w = build();
  w.show();
  QApplication::processEvents();
  QWidget* panel = w.findChild<QWidget*>("image_container");
  QWidget* picture = w.findChild<QWidget*>("picture");
  QWidget* news = w.findChild<QWidget*>("news_panel");
  const QRect in_window(panel->mapTo(&w, QPoint(0, 0)), panel->size());
  EXPECT_EQ(in_window.size(), QSize(400, 410));
  EXPECT_EQ(in_window.right(), 650 - 24 - 1);
  // the column holds more than the card's inner height, so the panel reaches into the
  // lower margin but stays inside the window
  EXPECT_GE(in_window.bottom(), 490 - 24 - 1);
  EXPECT_LT(in_window.bottom(), 490);
  EXPECT_EQ(picture->size(), QSize(400, 410));
  // the news and the dots lie over the picture's lower part, drawn after it
  EXPECT_GT(news->geometry().top(), picture->geometry().top());
  EXPECT_LE(child<QWidget>("pagination_container")->geometry().bottom(), 409);
  EXPECT_GT(panel->children().indexOf(news), panel->children().indexOf(picture));
}

class VersionLabelPlacement : public testing::LauncherTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(VersionLabelPlacement, KeepsItsMarginsWhateverItsText) {
  Launcher& w = build();
  w.show();
  child<QLabel>("version_label")->setText(GetParam());
  w.position_version_label();
  const QRect label = child<QLabel>("version_label")->geometry();
  EXPECT_EQ(w.width() - (label.x() + label.width()), 5);
  EXPECT_EQ(w.height() - (label.y() + label.height()), 10);
  EXPECT_TRUE(child<QLabel>("version_label")->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Texts, VersionLabelPlacement,
                         ::testing::Values("Version: 1.2",
                                           "Version: 1.2.0-beta.7 \u2192 1.3.0-rc.12"));

TEST_F(Frame, VersionLabelFollowsANewTextOnTheNextTick) {
  Launcher& w = build();
  w.show();
  child<QLabel>("version_label")->setText("Version: a much longer text than before");
  ASSERT_TRUE(wait_until(
      [&] {
        const QRect label = child<QLabel>("version_label")->geometry();
        return w.width() - (label.x() + label.width()) == 5 &&
               label.width() == child<QLabel>("version_label")->sizeHint().width();
      },
      1500));
  EXPECT_TRUE(child<QTimer>("position_timer")->isActive());
  EXPECT_EQ(child<QTimer>("position_timer")->interval(), 500);
}

TEST_F(Frame, FadesInFromTransparentToOpaque) {
  Launcher& w = build();
  EXPECT_EQ(w.windowOpacity(), 0.0);  // before it is first shown
  w.show();
  std::vector<double> seen;
  ASSERT_TRUE(wait_until([&] {
    seen.push_back(w.windowOpacity());
    return seen.back() == 1.0;
  })) << "ended at "
      << seen.back();
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // a fade, not a jump from nothing to everything
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double o) { return o > 0.0 && o < 1.0; }));
}

// Counts the paint events one widget receives.
class PaintCount : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    paints += event->type() == QEvent::Paint;
    return false;
  }
};

// Behind a translucent window every paint of the label paints the card under it as well:
// the quiet window's CPU is mostly these.
TEST_F(Frame, EachCountdownTickPaintsTheLabelOnce) {
  Launcher& w = build();
  w.show();
  ASSERT_TRUE(wait_until([&] { return w.windowOpacity() == 1.0; }));
  child<QTimer>("cs_timer")->stop();
  auto* label = child<QLabel>("castle_timer");
  PaintCount count;
  label->installEventFilter(&count);
  const auto settle = [] {
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
  };
  settle();
  for (const char* text : {"<font color='gray'><b>CS IN</b></font>: 1d 2h 3m 4s",
                           "<font color='gray'><b>CS IN</b></font>: 1d 2h 3m 3s"}) {
    count.paints = 0;
    emit feature<CastleCountdown>().text_changed(text);
    settle();
    EXPECT_EQ(count.paints, 1) << text;
  }
}

TEST_F(Frame, CloseButtonClosesAndMinimizeButtonMinimizes) {
  Launcher& w = build();
  w.show();
  child<QPushButton>("min_btn")->click();
  EXPECT_TRUE(w.windowState() & Qt::WindowMinimized);
  w.showNormal();
  child<QPushButton>("close_btn")->click();
  EXPECT_FALSE(w.isVisible());
}

// What a label shows: its text, or what its markup reads as when it takes it for rich text.
QString shown_text(const QLabel* label) {
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
  return rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
}

// Markup from the host or from a file is shown as it is written, never laid out: laid out,
// a line height of 99999999% alone held the window for ever.
TEST_F(Frame, LabelsShowTheMarkupOfHostsAndFilesAsWritten) {
  write_file("Launcher/config.json", R"({"lang": "RU"})");
  write_file("Launcher/lang/ru.json",
             R"({"Resolution": "<b>R</b> &amp;", "Sound / Music": "<i>S</i>",
    "Account": "<p style='x'>A</p>", "API ERROR": "<b>E</b> & <u>e</u>",
    "No news available.": "<s>N</s>"})");
  write_file("Launcher/version.txt", "<i>1</i>");
  build();
  struct Row {
    const char* label;
    const char* shows;
  };
  for (const Row& row :
       {Row{"version_label", "Version: <i>1</i> \u2192 Unknown"},
        Row{"res_label", "<b>R</b> &amp;"}, Row{"sound_label", "<i>S</i>"},
        Row{"account_label", "<p style='x'>A</p>"}, Row{"online_label", "<b>E</b> & <u>e</u>"}}) {
    EXPECT_EQ(shown_text(child<QLabel>(row.label)), QString(row.shows)) << row.label;
  }
  const QList<QLabel*> slides = child("news_content")->findChildren<QLabel*>();
  ASSERT_EQ(slides.size(), 1);
  EXPECT_EQ(shown_text(slides[0]), "<s>N</s>");
}

// A box quotes file names and the readers' words, which a package or a file chooses.
TEST_F(Frame, MessageBoxesShowTheirTextAsWritten) {
  const QString text = "<b>data.bmd</b> &amp; <p style=\"x\">y</p>";
  QString shown;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    shown = box->textFormat() == Qt::PlainText ? box->text() : QString("laid out as markup");
    box->close();
  });
  QtMessageBoxes().warning(nullptr, "Warning", text);
  EXPECT_EQ(shown, text);
}

}  // namespace
}  // namespace kelvanor
