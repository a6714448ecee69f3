// The row of social buttons, from the addresses of the remote configuration.
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "base/dbg.h"
#include "info/server_info.h"
#include "ui/launcher.h"
#include "ui/launcher_features.h"

namespace kelvanor {

void Launcher::build_social_row(QVBoxLayout* column) {
  auto* row = new QHBoxLayout;
  row->setObjectName("social_row");
  row->setSpacing(20);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch();
  for (const auto& [name, address] : features_->social_urls) {
    if (!address.is_string()) continue;
    const QString text = QString::fromStdString(address.get<std::string>());
    if (text.isEmpty() || text == "#") continue;
    if (const std::optional<QString> refusal = social_link_refusal(text)) {
      _dbg("[CONFIG] Skipped the " + name + " link: " + refusal->toStdString());
      continue;
    }
    add_social_btn(row, QString::fromStdString(name), text);
  }
  row->addStretch();
  column->addLayout(row);
}

void Launcher::add_social_btn(QHBoxLayout* row, const QString& name, const QString& address) {
  if (address.isEmpty()) return;
  auto* button = new QPushButton;
  button->setObjectName(name + "_btn");
  const QString title = name.left(1).toUpper() + name.mid(1).toLower();
  button->setIcon(QIcon(features_->folder.image(name + ".png")));
  button->setIconSize(QSize(25, 25));
  button->setToolTip(title);
  button->setAccessibleName(title);
  button->setFlat(true);
  button->setStyleSheet("QPushButton { border: none; }");
  button->setCursor(Qt::PointingHandCursor);
  connect(button, &QPushButton::clicked, this,
          [address] { QDesktopServices::openUrl(social_link_url(address)); });
  row->addWidget(button);
}

}  // namespace kelvanor
