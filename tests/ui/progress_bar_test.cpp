// The progress bar's text when it is wider than the bar: read from its first word, the
// whole of it in the tooltip and the log.
#include <QHelpEvent>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <gmock/gmock.h>

#include "check_and_launch_peer.h"
#include "launcher_fixture.h"
#include "ui/check_and_launch.h"
#include "ui/progress_bar.h"

namespace kelvanor {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

struct FailureText {
  const char* name;
  const char* message;
  bool cut;
};

class LongFailure : public testing::LauncherTest,
                    public ::testing::WithParamInterface<FailureText> {};

TEST_P(LongFailure, IsCutAtItsEndWithTheWholeTextInTheTooltipAndTheLog) {
  const FailureText& c = GetParam();
  Launcher& w = build();
  w.show();
  QApplication::processEvents();
  testing::CheckAndLaunchPeer{feature<CheckAndLaunch>()}._on_hash_generation_error(c.message);
  auto* bar = static_cast<ProgressBar*>(progress());
  const QString whole = QString("Error: ") + c.message;
  // the text itself stays what the controller wrote
  EXPECT_EQ(bar->format(), whole);
  EXPECT_EQ(bar->text(), whole);

  const QString shown = bar->shown_text();
  EXPECT_LE(bar->fontMetrics().horizontalAdvance(shown), bar->width());
  if (c.cut) {
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << shown.toStdString();
  } else {
    EXPECT_EQ(shown, whole);
  }

  QToolTip::hideText();
  QHelpEvent ask(QEvent::ToolTip, bar->rect().center(), bar->mapToGlobal(bar->rect().center()));
  QApplication::sendEvent(bar, &ask);
  EXPECT_EQ(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(),
            c.cut ? whole : QString());
  QToolTip::hideText();

  EXPECT_THAT(os.stdout_lines(), Contains(HasSubstr(c.message)));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LongFailure,
    ::testing::Values(
        FailureText{"schannel_chain",
                    "CertGetCertificateChain trust error CERT_TRUST_IS_PARTIAL_CHAIN", true},
        FailureText{"markup_in_a_name",
                    "<b>Data/a.dll</b>: the file is in use; is the game still running?", true},
        FailureText{"short", "Data/a.dll: Permission denied", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct TransferCase {
  const char* name;
  qint64 done, total, rate;
  const char* tip;
};

constexpr qint64 MIB = 1 << 20;

const TransferCase TRANSFER_CASES[] = {
    {"size_unknown", 1536, 0, 512, "Downloaded 1.5 KiB\nSpeed: 512 B/s"},
    {"minutes_left", 439 * MIB, 878 * MIB, 5 * MIB / 2,
     "Downloaded 439.0 MiB of 878.0 MiB\nSpeed: 2.5 MiB/s\nTime left: 2 min 56 s"},
    {"hours_left", 0, 10240 * MIB, MIB,
     "Downloaded 0 B of 10.00 GiB\nSpeed: 1.0 MiB/s\nTime left: 2 h 50 min"},
    {"seconds_left", 900, 1000, 40, "Downloaded 900 B of 1000 B\nSpeed: 40 B/s\nTime left: 3 s"},
    {"no_rate_yet", 10, 1000, 0, "Downloaded 10 B of 1000 B\nSpeed: 0 B/s"},
};

class TransferTip : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TransferTip, NamesTheBytesTheRateAndTheTimeLeft) {
  const TransferCase& c = GetParam();
  const QString tip = ProgressBar::download_tooltip(c.done, c.total, c.rate,
                                                    [](const char* key) { return QString(key); });
  EXPECT_EQ(tip, QString(c.tip));
}

INSTANTIATE_TEST_SUITE_P(ProgressBar, TransferTip, ::testing::ValuesIn(TRANSFER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadTooltip, ShowsWhileTheDownloadFaceDoesAndGoesWithIt) {
  ProgressBar bar;
  bar.resize(400, 30);
  bar.show();
  bar.setValue(40);
  bar.setFormat("Downloading update... (%p%)");
  ProgressBar::allow_placeholders(&bar);
  ProgressBar::set_face_tooltip(&bar, "Downloaded 1.5 KiB\nSpeed: 512 B/s");

  QToolTip::hideText();
  QHelpEvent ask(QEvent::ToolTip, bar.rect().center(), bar.mapToGlobal(bar.rect().center()));
  QApplication::sendEvent(&bar, &ask);
  EXPECT_EQ(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(),
            "Downloaded 1.5 KiB\nSpeed: 512 B/s");
  QToolTip::hideText();

  bar.setFormat("Extracting: Data/a.bmd (50%)");
  EXPECT_EQ(bar.own_tooltip(), "");

  // the next download starts without the last one's figures
  bar.setFormat("Downloading update... (%p%)");
  ProgressBar::allow_placeholders(&bar);
  EXPECT_EQ(bar.own_tooltip(), "");
}

}  // namespace
}  // namespace kelvanor
