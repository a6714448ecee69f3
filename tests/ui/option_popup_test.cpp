// The lists that the option and language selectors open: the rows of the card's own
// item style, whatever the platform's style would draw.
#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <gmock/gmock.h>

#include "launcher_fixture.h"

inline void PrintTo(const QColor& colour, std::ostream* out) {
  *out << colour.name().toStdString();
}

namespace kelvanor {
namespace {

using testing::wait_until;

struct Popup {
  const char* combo;
  int min_row_height;
};

class OpenList : public testing::LauncherTest, public ::testing::WithParamInterface<Popup> {};

// The colour that most of the row's pixels have; the row is in points.
QColor main_colour(const QImage& image, QRectF points) {
  const qreal ratio = image.devicePixelRatio();
  const QRect row = QRectF(points.topLeft() * ratio, points.size() * ratio).toRect();
  QMap<QRgb, int> counts;
  for (int y = row.top(); y <= row.bottom(); ++y)
    for (int x = row.left(); x <= row.right(); ++x) ++counts[image.pixel(x, y)];
  QRgb best = 0;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > most) {
      most = it.value();
      best = it.key();
    }
  }
  return QColor(best);
}

TEST_P(OpenList, DrawsItsRowsInTheCardsItemStyle) {
  const Popup& c = GetParam();
  for (const char* name : {"800x600", "1024x768", "1280x720"})
    write_file(QString("Launcher/resolutions/%1.reg").arg(name), "");
  Launcher& w = build();
  w.show();
  QApplication::processEvents();
  auto* combo = child<QComboBox>(c.combo);
  combo->setCurrentIndex(1);
  combo->showPopup();
  QAbstractItemView* view = combo->view();
  ASSERT_TRUE(wait_until([&] { return view->isVisible(); }));
  QApplication::processEvents();
  const QModelIndex selected = view->currentIndex();
  ASSERT_EQ(selected.row(), 1);
  const QRect row = view->visualRect(selected);
  EXPECT_GE(row.height(), c.min_row_height);
  const QImage shot = view->viewport()->grab().toImage();
  EXPECT_EQ(main_colour(shot, row.adjusted(2, 2, -2, -2)), QColor("#e0e0e0"));
  const QRect other = view->visualRect(view->model()->index(0, 0));
  EXPECT_EQ(main_colour(shot, other.adjusted(2, 2, -2, -2)), QColor(Qt::white));
  combo->hidePopup();
}

INSTANTIATE_TEST_SUITE_P(Selectors, OpenList,
                         ::testing::Values(Popup{"resolution", 24}, Popup{"sound_combo", 24},
                                           Popup{"lang_combo", 20}),
                         [](const auto& info) { return std::string(info.param.combo); });

}  // namespace
}  // namespace kelvanor
