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

}  // namespace
}  // namespace kelvanor
