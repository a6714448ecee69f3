// The flag selector, the live language switch and the re-text pass.
#include <QAction>
#include <QComboBox>
#include <QIcon>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>

#include "base/dbg.h"
#include "ui/account_box.h"
#include "ui/faces.h"
#include "ui/launcher.h"
#include "ui/launcher_features.h"
#include "ui/options_column.h"
#include "ui/popup_rows.h"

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

void Launcher::build_language_selector() {
  lang_combo = new QComboBox;
  lang_combo->setObjectName("lang_combo");
  lang_combo->setFixedWidth(30);
  lang_combo->setAccessibleName("Language");
  for (const Language& language : LANGUAGES) {
    lang_combo->addItem(QIcon(features_->folder.image(QString(language.code).toLower() + ".png")),
                        QString());
    lang_combo->setItemData(lang_combo->count() - 1, QString(language.name),
                            Qt::AccessibleTextRole);
  }
  lang_combo->setStyleSheet(LANGUAGE_COMBO_STYLE);
  PopupRowDelegate::install(lang_combo);
  int current = 0;
  if (std::optional<QString> saved = features_->settings.text("lang")) {
    for (int i = 0; i < lang_combo->count(); ++i) {
      if (*saved == QLatin1String(LANGUAGES[i].code)) current = i;
    }
  }
  lang_combo->setCurrentIndex(current);
  connect(lang_combo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
    if (index >= 0 && index < lang_combo->count()) set_language(LANGUAGES[index].code);
  });
}

void Launcher::set_language(const QString& code) {
  _dbg("[LANG] Changing language to: " + code.toStdString());
  features_->settings.set("lang", code.toStdString());
  options_->save_config();
  // after the selector's own signal handling has returned
  QMetaObject::invokeMethod(
      this, [this, code] { _delayed_language_change(code); }, Qt::QueuedConnection);
}

void Launcher::_delayed_language_change(const QString& code) {
  const std::shared_ptr<const TranslationTable> previous = features_->translations.table();
  features_->translations.replace(load_translations(code, features_->folder));
  _recreate_text_elements(*previous);
  _dbg("[LANG] Language applied successfully");
}

void Launcher::apply_translations() { _recreate_text_elements(*features_->translations.table()); }

void Launcher::_recreate_text_elements(const TranslationTable& previous) {
  const std::shared_ptr<const TranslationTable> current = features_->translations.table();
  setWindowTitle(t("Kelvanor Launcher"));
  options_->retext_labels();
  account_box_->retext_label();
  update_version_display();
  account_box_->retext_field();
  options_->retext_choices();
  for (const char* face : {"FULL CHECK", "START", "WAIT"}) {
    if (reads_as(full_check->text(), face, previous, *current)) {
      full_check->setText(t(face));
      break;
    }
  }
  if (reads_as(progress->format(), faces::IDLE_PROMPT, previous, *current)) {
    progress->setFormat(t(faces::IDLE_PROMPT));
  }
  tray_icon->setToolTip(t("Launcher"));
  restore_action->setText(t("Restore Launcher"));
  exit_action->setText(t("Exit"));
}

}  // namespace kelvanor
