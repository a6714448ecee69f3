// The account name the game client pre-fills, kept in the current user's registry.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "app/dbg.h"
#include "settings/account.h"
#include "platform/platform.h"
#include "ui/launcher.h"
#include "ui/message_boxes.h"

namespace kelvanor {

namespace {

const char* const ACCOUNT_KEY = "Software\\Farrowind\\Drakmar\\Config";
const char* const ACCOUNT_VALUE = "ID";

}  // namespace

void Launcher::build_account_box(QVBoxLayout* column) {
  account_label = new QLabel(t("Account"));
  account_label->setObjectName("account_label");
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
  if (auto it = config.find("last_account"); it != config.end() && it->is_string()) {
    account_input->setText(QString::fromStdString(it->get<std::string>()));
  }
  add_account_btn = new QPushButton(t("Add"));
  add_account_btn->setObjectName("add_account_btn");
  add_account_btn->setFixedHeight(32);
  add_account_btn->setStyleSheet(ADD_BUTTON_NORMAL_STYLE);
  connect(add_account_btn, &QPushButton::clicked, this, &Launcher::add_account_to_registry);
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

void Launcher::add_account_to_registry() {
  const QString name = account_input->text().trimmed();
  if (name.isEmpty()) {
    boxes_.warning(this, t("Warning"), t("Please enter an account name"));
    return;
  }
  if (std::optional<QString> failure = apply_account_settings(name)) {
    boxes_.critical(this, t("Error"), *failure);
    return;
  }
  highlight_account_input();
  animate_save_button();
}

std::optional<QString> Launcher::apply_account_settings(const QString& name) {
  auto failure = [](const platform::Status& status) {
    return QString::fromStdString("Failed to set account in registry: " + status.error.message);
  };
  platform::KeyResult opened = os_.open_key(ACCOUNT_KEY, platform::RegistryAccess::write);
  if (!opened.status && opened.status.error.code == platform::NOT_FOUND_ERROR) {
    opened = os_.create_key(ACCOUNT_KEY);
  }
  if (!opened.status) return failure(opened.status);
  const platform::Status written = os_.set_string_value(opened.key, ACCOUNT_VALUE, name.toStdString());
  const platform::Status closed = os_.close_key(opened.key);
  if (!written) return failure(written);
  if (!closed) return failure(closed);
  return std::nullopt;
}

QString Launcher::read_account_from_registry() {
  const platform::KeyResult opened = os_.open_key(ACCOUNT_KEY, platform::RegistryAccess::read);
  if (!opened.status) {
    if (opened.status.error.code != platform::NOT_FOUND_ERROR) {
      _dbg("Error reading account from registry: " + opened.status.error.message);
    }
    return {};
  }
  const platform::ValueResult value = os_.query_value(opened.key, ACCOUNT_VALUE);
  os_.close_key(opened.key);
  if (!value.status) {
    if (value.status.error.code != platform::NOT_FOUND_ERROR) {
      _dbg("Error reading account from registry: " + value.status.error.message);
    }
    return {};
  }
  // a value of another type is never shown
  return value.is_string ? QString::fromStdString(value.text) : QString();
}

void Launcher::highlight_account_input() {
  account_input->setStyleSheet(ACCOUNT_INPUT_SUCCESS_STYLE);
  // a second success within the 2000 ms does not extend the first one's highlight
  if (!account_feedback_timer_->isActive()) account_feedback_timer_->start();
}

void Launcher::animate_save_button() {
  add_account_btn->setStyleSheet(ADD_BUTTON_SUCCESS_STYLE);
  if (!account_feedback_timer_->isActive()) account_feedback_timer_->start();
}

}  // namespace kelvanor
