// The flag selector, the translation tables of "Launcher/lang/" and the live switch.
#include <QComboBox>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QCheckBox>
#include <QAction>
#include <exception>

#include "app/dbg.h"
#include "platform/json_reader.h"
#include "settings/game_options.h"
#include "ui/faces.h"
#include "ui/launcher.h"

namespace kelvanor {

namespace {

struct Language {
  const char* code;
  const char* name;
};
const Language LANGUAGES[] = {
    {"EN", "English"}, {"BG", "Bulgarian"}, {"LT", "Lithuanian"}, {"RU", "Russian"}};

const QString LANGUAGE_COMBO_STYLE =
    "QComboBox { border: none; border-radius: 8px; padding: 2px; margin-left: 5px; } "
    "QComboBox::drop-down { width: 0px; border: none; } "
    "QComboBox::down-arrow { image: none; } "
    "QComboBox QAbstractItemView { background-color: white; padding: 4px; font-size: 12px; "
    "border: none; } "
    "QComboBox QAbstractItemView::item { color: #666666; min-height: 20px; } "
    "QComboBox QAbstractItemView::item:selected { color: black; background-color: #e0e0e0; "
    "font-weight: bold; }";

// Whether the text is the key or its wording in one of the two tables.
bool reads_as(const QString& text, const QString& key, const TranslationTable& before,
              const TranslationTable& now) {
  return text == key || text == before.value(key, key) || text == now.value(key, key);
}

}  // namespace

TranslationTable Launcher::load_translations(const QString& code) {
  QFile file("Launcher/lang/" + code.toLower() + ".json");
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  // a byte-order mark is not JSON: such a file counts as malformed
  if (bytes.startsWith("\xEF\xBB\xBF")) return {};
  const JsonReading reading = read_json(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (!reading.document || !reading.document->is_object()) return {};
  TranslationTable table;
  for (const auto& [key, value] : reading.document->items()) {
    if (value.is_string()) {
      table.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
  }
  return table;
}

void Launcher::build_language_selector() {
  lang_combo = new QComboBox;
  lang_combo->setObjectName("lang_combo");
  lang_combo->setFixedWidth(30);
  lang_combo->setAccessibleName("Language");
  for (const Language& language : LANGUAGES) {
    lang_combo->addItem(QIcon(QString("Launcher/images/%1.png").arg(QString(language.code).toLower())),
                        QString());
    lang_combo->setItemData(lang_combo->count() - 1, QString(language.name), Qt::AccessibleTextRole);
  }
  lang_combo->setStyleSheet(LANGUAGE_COMBO_STYLE);
  int current = 0;
  if (auto it = config.find("lang"); it != config.end() && it->is_string()) {
    for (int i = 0; i < lang_combo->count(); ++i) {
      if (it->get<std::string>() == LANGUAGES[i].code) current = i;
    }
  }
  lang_combo->setCurrentIndex(current);
  connect(lang_combo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
    if (index >= 0 && index < lang_combo->count()) set_language(LANGUAGES[index].code);
  });
}

void Launcher::set_language(const QString& code) {
  _dbg("[LANG] Changing language to: " + code.toStdString());
  config["lang"] = code.toStdString();
  save_config();
  // after the selector's own signal handling has returned
  QMetaObject::invokeMethod(this, [this, code] { _delayed_language_change(code); },
                            Qt::QueuedConnection);
}

void Launcher::_delayed_language_change(const QString& code) {
  const std::shared_ptr<const TranslationTable> previous = translations.table();
  try {
    translations.replace(load_translations(code));
    _recreate_text_elements(*previous);
    _dbg("[LANG] Language applied successfully");
  } catch (const std::exception& error) {
    _dbg(std::string("[LANG] Error applying language: ") + error.what());
  }
}

void Launcher::apply_translations() { _recreate_text_elements(*translations.table()); }

void Launcher::_recreate_text_elements(const TranslationTable& previous) {
  const std::shared_ptr<const TranslationTable> current = translations.table();
  setWindowTitle(t("Kelvanor Launcher"));
  res_label->setText(t("Resolution"));
  sound_label->setText(t("Sound / Music"));
  account_label->setText(t("Account"));
  update_version_display();
  account_input->setPlaceholderText(t("Enter your account"));
  add_account_btn->setText(t("Add"));
  fullscreen_cb->setText(t("Full screen mode"));
  windowed_cb->setText(t("Opened window mode"));
  {
    // the current item keeps its place; no sound is applied and nothing is saved
    const QSignalBlocker quiet(sound_combo);
    for (int i = 0; i < 4 && i < sound_combo->count(); ++i) {
      sound_combo->setItemText(i, t(SOUND_MODES[i].key));
    }
  }
  for (const char* face : {"FULL CHECK", "START", "WAIT"}) {
    if (reads_as(full_check->text(), face, previous, *current)) {
      full_check->setText(t(face));
      break;
    }
  }
  if (reads_as(progress->format(), faces::IDLE_PROMPT, previous, *current)) {
    progress->setFormat(t(faces::IDLE_PROMPT));
  }
  try {
    tray_icon->setToolTip(t("Launcher"));
    restore_action->setText(t("Restore Launcher"));
    exit_action->setText(t("Exit"));
  } catch (...) {
  }
}

}  // namespace kelvanor
