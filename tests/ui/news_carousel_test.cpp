// The carousel built from the news file.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <gmock/gmock.h>

#include "info/news.h"
#include "launcher_fixture.h"
#include "settings/translations.h"
#include "ui/news_carousel.h"

namespace kelvanor {
namespace {

using ::testing::ElementsAre;

// The carousel alone, with its page dots below it as the window lays them out.
class Carousel : public testing::LauncherTest {
 protected:
  void build() {
    news = new NewsCarousel(translations, GameFolder());
    column->addWidget(news);
    column->addWidget(news->pagination());
    news->start();
  }

  template <class T>
  T* part(const char* name) const {
    T* found = host.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no " << name << " in the carousel";
    return found;
  }
  QStackedLayout* slides() const { return part<QStackedLayout>("news_content_layout"); }
  QPushButton* prev_btn() const { return part<QPushButton>("news_prev_btn"); }
  QPushButton* next_btn() const { return part<QPushButton>("news_next_btn"); }
  QTimer* news_timer() const { return part<QTimer>("news_timer"); }
  QPushButton* dot(int i) const {
    return qobject_cast<QPushButton*>(news->pagination()->layout()->itemAt(i)->widget());
  }

  QLabel* slide(int i) { return qobject_cast<QLabel*>(slides()->widget(i)); }
  int dots() { return news->pagination()->layout()->count(); }
  bool dot_checked(int i) { return dot(i)->isChecked(); }
  int shown() { return slides()->currentIndex(); }

  Translations translations;
  QWidget host;
  QVBoxLayout* column = new QVBoxLayout(&host);
  NewsCarousel* news = nullptr;
};

TEST_F(Carousel, MissingFileShowsTheMessageSlideWithoutDotsOrArrows) {
  build();
  ASSERT_EQ(slides()->count(), 1);
  EXPECT_EQ(slide(0)->text(), "No news available.");
  EXPECT_EQ(dots(), 0);
  EXPECT_TRUE(prev_btn()->isHidden());
  EXPECT_TRUE(next_btn()->isHidden());
}

TEST_F(Carousel, OneSectionGivesOneSlideAndOneCheckedDot) {
  write_file("Launcher/news.txt", "[01.03.2027]\r\nfirst line\r\nsecond line\r\n");
  build();
  ASSERT_EQ(slides()->count(), 1);
  EXPECT_EQ(slide(0)->text(), "<b>01.03.2027</b><br>first line<br>second line");
  EXPECT_EQ(dots(), 1);
  EXPECT_TRUE(dot_checked(0));
  EXPECT_TRUE(prev_btn()->isHidden());
}

TEST_F(Carousel, ArrowsWrapAroundDotsShowTheirSlideAndTheTimerTurns) {
  write_file("Launcher/news.txt", "[a]1\n[b]2\n[c]3\n");
  build();
  ASSERT_EQ(slides()->count(), 3);
  EXPECT_EQ(dots(), 3);
  EXPECT_FALSE(prev_btn()->isHidden());
  prev_btn()->click();
  EXPECT_EQ(shown(), 2);
  EXPECT_TRUE(dot_checked(2));
  next_btn()->click();
  EXPECT_EQ(shown(), 0);
  dot(1)->click();
  EXPECT_EQ(shown(), 1);
  EXPECT_TRUE(dot_checked(1));
  EXPECT_FALSE(dot_checked(0));
  dot(1)->click();
  EXPECT_TRUE(dot_checked(1));  // the shown slide's dot stays checked
  EXPECT_EQ(news_timer()->interval(), 8000);
  EXPECT_TRUE(news_timer()->isActive());
  news_timer()->start(10);  // the same timer, sooner, to see that it turns
  EXPECT_TRUE(testing::wait_until([&] { return shown() == 2; }, 2000));
}

TEST_F(Carousel, UnreadableFileShowsTheErrorSlide) {
  write_file("Launcher/news.txt", "[a]\xff\xfe broken");
  build();
  ASSERT_EQ(slides()->count(), 1);
  EXPECT_THAT(slide(0)->text().toStdString(), ::testing::StartsWith("Error loading news: "));
  EXPECT_EQ(dots(), 0);
}

TEST_F(Carousel, ReloadRebuildsSlidesAndDotsAndStartsAtTheFirst) {
  write_file("Launcher/news.txt", "[a]1\n[b]2\n");
  build();
  news->show_next_news();
  write_file("Launcher/news.txt", "[x]1\n[y]2\n[z]3\n");
  news->load_news();
  EXPECT_EQ(slides()->count(), 3);
  EXPECT_EQ(dots(), 3);
  EXPECT_EQ(shown(), 0);
  EXPECT_EQ(slide(0)->text(), "<b>x</b><br>1");
}

TEST_F(Carousel, AFileThatBeginsWithAByteOrderMarkShiftsThePairing) {
  write_file("Launcher/news.txt", "\xEF\xBB\xBF[A]a\n[B]b\n");
  build();
  ASSERT_EQ(slides()->count(), 2);
  EXPECT_EQ(slide(0)->text(), QString("<b>") + QChar(0xFEFF) + "</b><br>A");
  EXPECT_EQ(slide(1)->text(), "<b>a</b><br>B");
}

TEST_F(Carousel, AFileWithoutHeadingsLeavesAnEmptyPanel) {
  write_file("Launcher/news.txt", "words only");
  build();
  EXPECT_EQ(slides()->count(), 0);
  EXPECT_TRUE(prev_btn()->isHidden());
}

QByteArray repeated(const QByteArray& piece, int times) {
  QByteArray all;
  for (int i = 0; i < times; ++i) all += piece;
  return all;
}

QByteArray sections(int count) {
  QByteArray all;
  for (int i = 1; i <= count; ++i)
    all += "[" + QByteArray::number(i) + "]\nnews " + QByteArray::number(i) + "\n";
  return all;
}

QByteArray nested_tables(int depth, bool closed) {
  return repeated("<table><tr><td>", depth) + "x" +
         (closed ? repeated("</td></tr></table>", depth) : "");
}

QByteArray table_of(int rows, int columns) {
  return "<table>" + repeated("<tr>" + repeated("<td>x</td>", columns) + "</tr>", rows) +
         "</table>";
}

struct HostileNews {
  const char* name;
  QByteArray file;
  int slides;         // slides made from the file, each with its dot
  const char* error;  // the error slide after them, "" for none
};

class HostileNewsFile : public Carousel, public ::testing::WithParamInterface<HostileNews> {};

// Whatever the file holds, the window lays every slide out and stays usable.
TEST_P(HostileNewsFile, EndsWithinTheBoundsAndNamesWhatItRefused) {
  const HostileNews& c = GetParam();
  write_file("Launcher/news.txt", c.file);
  build();

  // before anything is laid out, so that a slide that would hold the layout fails here
  ASSERT_EQ(dots(), c.slides);
  const int expected = c.slides + (*c.error ? 1 : 0);
  ASSERT_EQ(slides()->count(), expected);
  if (*c.error) {
    EXPECT_EQ(slide(expected - 1)->text(), QString("Error loading news: ") + c.error);
  }
  host.show();
  QApplication::processEvents();
  for (int i = 0; i < slides()->count(); ++i) slide(i)->heightForWidth(360);
  if (c.slides > 0) {
    EXPECT_EQ(shown(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileNewsFile,
    ::testing::Values(
        // about 1.8 KB: Qt's layout doubles its time with every level, then runs out of stack
        HostileNews{"nested_tables", "[a]\n" + nested_tables(60, true), 0,
                    "section 1 nests tables more than 3 deep"},
        HostileNews{"nested_tables_never_closed", "[a]\n" + nested_tables(60, false), 0,
                    "section 1 nests tables more than 3 deep"},
        HostileNews{"four_nested_tables", "[a]\n" + nested_tables(4, true), 0,
                    "section 1 nests tables more than 3 deep"},
        HostileNews{"three_nested_tables", "[a]\n" + nested_tables(3, true), 1, ""},
        HostileNews{"bad_second_section_keeps_the_first",
                    "[a]\nfine\n[b]\n" + nested_tables(60, true), 1,
                    "section 2 nests tables more than 3 deep"},
        HostileNews{"huge_column_span", "[a]\n<table><tr><td colspan=100000000>x</td></tr></table>",
                    0, "section 1 has more than 100 table cells"},
        HostileNews{"many_cells", "[a]\n" + table_of(11, 10), 0,
                    "section 1 has more than 100 table cells"},
        HostileNews{"cells_up_to_the_bound", "[a]\n" + table_of(10, 10), 1, ""},
        HostileNews{"long_section", "[a]\nfine\n[b]\n" + QByteArray(5000, 'w'), 1,
                    "section 2 is longer than 4096 characters"},
        // "<b>a</b><br>" and the body
        HostileNews{"section_at_the_bound", "[a]" + QByteArray(4096 - 12, 'w'), 1, ""},
        HostileNews{"section_one_past_the_bound", "[a]" + QByteArray(4096 - 11, 'w'), 0,
                    "section 1 is longer than 4096 characters"},
        HostileNews{"deep_bold_within_the_size", "[a]\n" + repeated("<b>", 1300) + "x", 1, ""},
        HostileNews{"deep_lists_within_the_size", "[a]\n" + repeated("<ul><li>", 500) + "x", 1, ""},
        HostileNews{"thirty_sections", sections(30), 30, ""},
        HostileNews{"thirty_one_sections", sections(31), 30,
                    "the news file holds more than 30 sections; the rest are not shown"},
        // 100,000 sections once took gigabytes
        HostileNews{"hundred_thousand_sections", sections(100000), 0,
                    "the news file is larger than 262144 bytes"},
        HostileNews{"file_at_the_size_bound", "[a]b" + QByteArray(256 * 1024 - 4, ' '), 1, ""},
        HostileNews{"line_height_in_percent", "[a]\n<p style=\"line-height:99999999%\">a<br>b</p>",
                    0, "section 1 has a line height of more than 1000%"},
        HostileNews{"line_height_in_pixels", "[a]\n<p style=\"line-height:401px\">a<br>b</p>", 0,
                    "section 1 has a line height of more than 400 px"},
        HostileNews{"paragraph_margin", "[a]\n<p style=\"margin-left:401px\">a</p>", 0,
                    "section 1 has a margin of more than 400 px"},
        HostileNews{"table_margin",
                    "[a]\n<table style=\"margin:99999999px\"><tr><td>a</td></tr></table>", 0,
                    "section 1 has a margin of more than 400 px"},
        HostileNews{"cell_padding", "[a]\n<table cellpadding=99999999><tr><td>a</td></tr></table>",
                    0, "section 1 has a padding of more than 400 px"},
        HostileNews{"padding_of_one_cell",
                    "[a]\n<table><tr><td style=\"padding:401px\">a</td></tr></table>", 0,
                    "section 1 has a padding of more than 400 px"},
        HostileNews{"cell_spacing", "[a]\n<table cellspacing=99999999><tr><td>a</td></tr></table>",
                    0, "section 1 has a cell spacing of more than 400 px"},
        HostileNews{"table_border", "[a]\n<table border=401><tr><td>a</td></tr></table>", 0,
                    "section 1 has a border of more than 400 px"},
        HostileNews{"block_indent", "[a]\n<p style=\"-qt-block-indent:11\">a</p>", 0,
                    "section 1 has an indent of more than 10 levels"},
        HostileNews{"text_indent", "[a]\n<p style=\"text-indent:-401px\">a</p>", 0,
                    "section 1 has a text indent of more than 400 px"},
        HostileNews{"font_size_in_pixels", "[a]\n<span style=\"font-size:99999999px\">a</span>", 0,
                    "section 1 has a font size of more than 200 px"},
        HostileNews{"font_size_in_points", "[a]\n<span style=\"font-size:151pt\">a</span>", 0,
                    "section 1 has a font size of more than 150 pt"},
        HostileNews{"letter_spacing", "[a]\n<span style=\"letter-spacing:101px\">a b</span>", 0,
                    "section 1 has a letter spacing of more than 100 px"},
        HostileNews{"image_width", "[a]\n<img width=401 height=10>", 0,
                    "section 1 has an image larger than 400 x 410 px"},
        HostileNews{"image_height", "[a]\n<img width=10 height=99999999>", 0,
                    "section 1 has an image larger than 400 x 410 px"},
        HostileNews{"lengths_at_their_bounds",
                    "[a]\n<p style=\"line-height:1000%; margin:400px; text-indent:400px; "
                    "-qt-block-indent:10\"><span style=\"font-size:200px; "
                    "letter-spacing:100px\">a</span><img width=400 height=410></p><table "
                    "border=400 cellspacing=400 cellpadding=400><tr><td>b</td></tr></table>",
                    1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor
