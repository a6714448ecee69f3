// The demo's game client: a small window that shows how the launcher started it and what
// the launcher's registry files and account box have set, so both can be seen in a demo.
#include <QApplication>
#include <QTime>
#include <QDir>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>

#include "platform/platform.h"

namespace {

namespace platform = kelvanor::platform;

const char* const CONFIG_KEY = "Software\\Farrowind\\Drakmar\\Config";
const char* const ACCOUNT_VALUE = "ID";
// the platform layer cannot list a key's values, so the client asks for the names that
// the installation's registry files set
const char* const OPTION_VALUES[] = {"Resolution", "ScreenWidth", "ScreenHeight",
                                     "WindowMode", "Music",       "Sounds"};
const int REFRESH_MS = 2000;

const char* const STYLE =
    "QWidget#client { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1f2533, "
    "stop:1 #2c3548); } "
    "QLabel { color: #e8e6e3; font-size: 13px; } "
    "QLabel#title { color: #ffd27f; font-size: 22px; font-weight: bold; } "
    "QLabel#subtitle { color: #9aa5b8; font-size: 12px; } "
    "QLabel[role='caption'] { color: #9aa5b8; } "
    "QLabel#account { color: #ffd27f; font-weight: bold; } "
    "QFrame#options { background-color: rgba(0, 0, 0, 60); border-radius: 8px; } "
    "QLabel[role='value'] { font-weight: bold; } "
    "QLabel#no_options { color: #9aa5b8; font-style: italic; } "
    "QLabel#refreshed { color: #6f7a8c; font-size: 11px; }";

struct Registry {
  QString account;
  QList<QPair<QString, QString>> options;  // name and value, in the order of OPTION_VALUES
};

Registry read_registry(platform::Platform& os) {
  Registry found{QStringLiteral("none"), {}};
  const platform::KeyResult opened = os.open_key(CONFIG_KEY, platform::RegistryAccess::read);
  if (!opened.status) return found;
  auto text = [&](const char* name) -> std::optional<QString> {
    const platform::ValueResult value = os.query_value(opened.key, name);
    if (!value.status || !value.is_string) return std::nullopt;
    return QString::fromStdString(value.text);
  };
  if (std::optional<QString> account = text(ACCOUNT_VALUE); account && !account->isEmpty()) {
    found.account = *account;
  }
  for (const char* name : OPTION_VALUES) {
    if (std::optional<QString> value = text(name)) {
      found.options.append({QString::fromLatin1(name), *value});
    }
  }
  os.close_key(opened.key);
  return found;
}

// Long paths break after their separators instead of widening the window.
QString breakable(QString text) {
  return text.replace(QLatin1Char('/'), QStringLiteral("/\u200b"));
}

QLabel* value_label(const QString& name, const QString& text = QString()) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QLabel* caption(const QString& text) {
  auto* label = new QLabel(text);
  label->setProperty("role", "caption");
  return label;
}

void show_options(QGridLayout* grid, const QList<QPair<QString, QString>>& options) {
  while (QLayoutItem* item = grid->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (options.isEmpty()) grid->addWidget(value_label("no_options", "none set"), 0, 0);
  for (int row = 0; row < options.size(); ++row) {
    grid->addWidget(caption(options[row].first), row, 0);
    QLabel* value = value_label(options[row].first, options[row].second);
    value->setProperty("role", "value");
    grid->addWidget(value, row, 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // taken before QApplication removes the arguments that are meant for Qt
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));

  QApplication app(argc, argv);
  QWidget window;
  window.setObjectName("client");
  window.setWindowTitle(QString::fromUtf8("Kelvanor \u2014 demo client"));
  window.setAttribute(Qt::WA_StyledBackground);
  window.setStyleSheet(STYLE);
  window.setMinimumWidth(560);

  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(6);
  layout->addWidget(value_label("title", "Kelvanor"));
  layout->addWidget(value_label("subtitle", "Demo game client \u00b7 started by the launcher"));
  layout->addSpacing(10);

  auto* form = new QFormLayout;
  form->setHorizontalSpacing(16);
  form->setVerticalSpacing(8);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
  QStringList shown;
  for (const QString& argument : arguments) {
    shown.append(argument.contains(QLatin1Char(' ')) ? '"' + argument + '"' : argument);
  }
  form->addRow(caption("Command line"), value_label("command_line", breakable(shown.join(' '))));
  form->addRow(
      caption("Working folder"),
      value_label("working_folder", breakable(QDir::toNativeSeparators(QDir::currentPath()))));
  QLabel* account = value_label("account");
  form->addRow(caption("Account"), account);
  auto* options = new QFrame;
  options->setObjectName("options");
  auto* grid = new QGridLayout(options);
  grid->setContentsMargins(12, 8, 12, 8);
  grid->setHorizontalSpacing(18);
  grid->setColumnStretch(1, 1);
  form->addRow(caption("Game options"), options);
  layout->addLayout(form);
  layout->addStretch();
  QLabel* refreshed = value_label("refreshed");
  refreshed->setAlignment(Qt::AlignRight);
  layout->addWidget(refreshed);

  platform::Platform& os = platform::native_platform();
  QList<QPair<QString, QString>> shown_options{{"", ""}};  // differs from any reading
  auto refresh = [&] {
    const Registry registry = read_registry(os);
    account->setText(registry.account);
    if (registry.options != shown_options) show_options(grid, shown_options = registry.options);
    refreshed->setText("Registry read at " + QTime::currentTime().toString("HH:mm:ss") +
                       ", again every 2 s");
  };
  refresh();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, refresh);
  timer.start(REFRESH_MS);

  window.show();
  return app.exec();
}
