// The information frame's online counter and the row of social buttons.
#include "info/server_info.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <cmath>
#include <stdexcept>

#include "app/dbg.h"
#include "info/web_service.h"
#include "platform/json_reader.h"
#include "ui/launcher.h"

namespace kelvanor {

namespace {
using Json = nlohmann::ordered_json;
const char* const NETWORKS[] = {"facebook", "youtube", "tiktok", "discord"};
}  // namespace

QString online_count(const Json& stats) {
  if (!stats.is_object()) throw std::runtime_error("the statistics are not a JSON object");
  Json value = "0";
  for (const char* name : {"online", "online_players"}) {
    auto it = stats.find(name);
    if (it != stats.end() && !is_empty_json(*it)) value = *it;
  }
  if (value.is_number_integer()) return QString::fromStdString(value.dump());
  if (value.is_number_float()) {
    const double count = std::trunc(value.get<double>());
    if (!std::isfinite(count) || std::fabs(count) >= 1e18) {
      throw std::runtime_error("the count " + value.dump() + " is out of range");
    }
    return QString::number(static_cast<long long>(count));
  }
  if (value.is_string()) {
    if (std::optional<WholeText> whole = whole_number_text(QString::fromStdString(value.get<std::string>()))) {
      QString digits = whole->digits;
      while (digits.size() > 1 && digits.startsWith('0')) digits.remove(0, 1);
      return whole->negative && digits != "0" ? "-" + digits : digits;
    }
  }
  throw std::runtime_error("the count is not a whole number: " + value.dump());
}

std::vector<std::pair<std::string, Json>> social_addresses(const Json& remote_config) {
  std::vector<std::pair<std::string, Json>> addresses;
  const auto social = remote_config.find("social");
  const bool has_social = social != remote_config.end() && social->is_object();
  for (const char* name : NETWORKS) {
    Json address;
    if (has_social) {
      auto it = social->find(name);
      if (it != social->end() && !is_empty_json(*it)) address = *it;
    }
    if (address.is_null()) {
      auto it = remote_config.find(std::string(name) + "_url");
      if (it != remote_config.end()) address = *it;
    }
    addresses.emplace_back(name, address);
  }
  return addresses;
}

bool is_web_address(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

void Launcher::fetch_online_players() {
  try {
    const HttpResult result = http_get(web_request(service_.site_base_url + "/api/stats", 3));
    if (result.error) throw std::runtime_error(*result.error);
    const JsonReading reading = read_json(result.response.body);
    if (!reading.document) throw std::runtime_error(reading.error);
    const QString count = online_count(*reading.document);
    online_label->setText(t("ONLINE") + ": " + count);
  } catch (const std::exception& error) {
    online_label->setText(t("API ERROR"));
    _dbg(std::string("API Error: ") + error.what());
  }
}

void Launcher::build_social_row(QVBoxLayout* column) {
  auto* row = new QHBoxLayout;
  row->setObjectName("social_row");
  row->setSpacing(20);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch();
  for (const auto& [name, address] : social_urls) {
    if (!address.is_string()) continue;
    const QString text = QString::fromStdString(address.get<std::string>());
    if (text.isEmpty() || text == "#") continue;
    if (!is_web_address(text)) {
      _dbg("[CONFIG] Skipped the " + name + " link: only http and https addresses are opened");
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
  button->setIcon(QIcon("Launcher/images/" + name + ".png"));
  button->setIconSize(QSize(25, 25));
  button->setToolTip(title);
  button->setAccessibleName(title);
  button->setFlat(true);
  button->setStyleSheet("QPushButton { border: none; }");
  button->setCursor(Qt::PointingHandCursor);
  connect(button, &QPushButton::clicked, this,
          [address] { QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode)); });
  row->addWidget(button);
}

}  // namespace kelvanor
