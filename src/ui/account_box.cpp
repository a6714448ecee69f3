#include "ui/account_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "base/dbg.h"
#include "settings/account_store.h"
#include "settings/translations.h"
#include "ui/message_boxes.h"

namespace kelvanor {

AccountBox::AccountBox(QVBoxLayout* column, const QString& last_account, Services services,
                       QObject* parent)
    : QObject(parent), services_(services) {
  setObjectName("account_box");
  account_label = new QLabel(t("Account"));
  account_label->setObjectName("account_label");
  // a translation table is a file of the folder: its text is shown as it is written
  account_label->setTextFormat(Qt::PlainText);
  auto* row = new QWidget;
  row->setObjectName("account_row");
  row->setFixedSize(180, 32);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  account_input = new QLineEdit;
  account_input->setObjectName("account_input");
  account_input->setFixedHeight(32);
  account_input->setPlaceholderText(t("Enter your account"));
  account_input->setStyleSheet(ACCOUNT_INPUT_NORMAL_STYLE);
  account_input->setText(last_account);
  add_account_btn = new QPushButton(t("Add"));
  add_account_btn->setObjectName("add_account_btn");
  add_account_btn->setFixedHeight(32);
  add_account_btn->setStyleSheet(ADD_BUTTON_NORMAL_STYLE);
  connect(add_account_btn, &QPushButton::clicked, this, &AccountBox::add_account_to_registry);
  layout->addWidget(account_input, 7);
  layout->addWidget(add_account_btn, 3);

  auto* box = new QVBoxLayout;
  box->addWidget(account_label);
  box->addWidget(row);
  column->addLayout(box);

  account_feedback_timer_ = new QTimer(this);
  account_feedback_timer_->setSingleShot(true);
  account_feedback_timer_->setInterval(2000);
  connect(account_feedback_timer_, &QTimer::timeout, this, [this] {
    account_input->setStyleSheet(ACCOUNT_INPUT_NORMAL_STYLE);
    add_account_btn->setStyleSheet(ADD_BUTTON_NORMAL_STYLE);
  });
}

QString AccountBox::t(const char* key) const { return services_.translations.t(key); }

void AccountBox::add_account_to_registry() {
  const QString name = account_input->text().trimmed();
  if (name.isEmpty()) {
    services_.boxes.warning(services_.window, t("Warning"), t("Please enter an account name"));
    return;
  }
  if (std::optional<QString> failure = services_.store.apply_account_settings(name)) {
    services_.boxes.critical(services_.window, t("Error"), *failure);
    return;
  }
  highlight_account_input();
  animate_save_button();
}

void AccountBox::highlight_account_input() {
  account_input->setStyleSheet(ACCOUNT_INPUT_SUCCESS_STYLE);
  // a second success within the 2000 ms does not extend the first one's highlight
  if (!account_feedback_timer_->isActive()) account_feedback_timer_->start();
}

void AccountBox::animate_save_button() {
  add_account_btn->setStyleSheet(ADD_BUTTON_SUCCESS_STYLE);
  if (!account_feedback_timer_->isActive()) account_feedback_timer_->start();
}

void AccountBox::load_account() {
  const QString account = services_.store.read_account_from_registry();
  if (!account.isEmpty()) {
    account_input->setText(account);
    _dbg("[ACCOUNT] Loaded account '" + account.toStdString() + "' from registry");
  }
}

void AccountBox::retext_label() { account_label->setText(t("Account")); }

void AccountBox::retext_field() {
  account_input->setPlaceholderText(t("Enter your account"));
  add_account_btn->setText(t("Add"));
}

}  // namespace kelvanor
