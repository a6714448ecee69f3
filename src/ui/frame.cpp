// The frame of the window: card, shadow, the two columns with every slot, the picture
// panel, the floating version label and the fade-in.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "info/castle_siege.h"
#include "info/online_counter.h"
#include "info/remote_config.h"
#include "ui/account_box.h"
#include "ui/check_and_launch.h"
#include "ui/faces.h"
#include "ui/focus_frame.h"
#include "ui/launcher.h"
#include "ui/launcher_features.h"
#include "ui/message_boxes.h"
#include "ui/news_carousel.h"
#include "ui/options_column.h"
#include "ui/picture.h"
#include "ui/progress_bar.h"
#include "update/client_version.h"
#include "update/version_tracking.h"

namespace kelvanor {

namespace {

template <class W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QPushButton* icon_button(const QString& icon, const char* name, const QString& accessible) {
  auto* button = named(new QPushButton, name);
  button->setIcon(QIcon(icon));
  button->setFixedSize(20, 20);
  button->setIconSize(QSize(20, 20));
  button->setStyleSheet("border: none;");
  button->setAccessibleName(accessible);
  return button;
}

// The keyboard's order: down the left column, then the top row, then the news.
void order_focus(QWidget& window, NewsCarousel& news) {
  std::vector<QWidget*> chain;
  for (const char* name : {"fullscreen_cb", "windowed_cb", "resolution", "sound_combo",
                           "account_input", "add_account_btn"}) {
    chain.push_back(window.findChild<QWidget*>(name));
  }
  if (auto* social = window.findChild<QHBoxLayout*>("social_row")) {
    for (int i = 0; i < social->count(); ++i) {
      if (QWidget* button = social->itemAt(i)->widget()) chain.push_back(button);
    }
  }
  for (const char* name : {"full_check", "lang_combo", "min_btn", "close_btn", "news_prev_btn"})
    chain.push_back(window.findChild<QWidget*>(name));
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (chain[i - 1] && chain[i]) QWidget::setTabOrder(chain[i - 1], chain[i]);
  }
  news.order_focus();
}

}  // namespace

void Launcher::setup_ui() {
  build_frame();
  auto* left = new QVBoxLayout;
  build_left_column(left);
  auto* right = new QVBoxLayout;
  build_right_column(right);
  build_version_label();
  static_cast<QHBoxLayout*>(container->layout())->addLayout(right, 3);
  controller_ = new CheckAndLaunch(full_check, progress,
                                   {this, boxes_, os_, features_->service, features_->translations,
                                    *remote_config, *games_, features_->folder},
                                   this);
  controller_->setObjectName("check_and_launch");
  connect(controller_, &CheckAndLaunch::local_version_changed, this,
          &Launcher::update_version_display);
  connect(controller_, &CheckAndLaunch::update_completed, news_, &NewsCarousel::load_news);
  connect(controller_, &CheckAndLaunch::game_started, this, &Launcher::on_game_started);
  order_focus(*this, *news_);
  new FocusFrame(this);
}

// In the order of the panels, top to bottom, so that a start logs as it always has.
void Launcher::start_services() {
  connect(online_counter_, &OnlineCounter::text_changed, online_label, &QLabel::setText);
  online_counter_->start();
  online_counter_->fetch_online_players();
  connect(remote_config, &RemoteConfig::changed, this, &Launcher::update_version_display);
  remote_config->start_refresh();
  connect(castle_countdown_, &CastleCountdown::text_changed, castle_timer,
          [label = castle_timer](const QString& text) {
            label->setText(text);
            // rich text laid out now, while its repaint is pending: laid out later, when the
            // layout asks for its size, it asks for a second paint of the card every tick
            label->sizeHint();
          });
  castle_countdown_->start();
  castle_countdown_->update_castle_timer();
  news_->start();
  update_version_display();
}

void Launcher::build_frame() {
  container = named(new QWidget, "container");
  const QColor shadow_colour(0, 0, 0, 0);
  // a shadow of a fully transparent colour draws nothing, yet it would render the whole
  // card again at every repaint
  if (shadow_colour.alpha() > 0) {
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 0);
    shadow->setColor(shadow_colour);
    container->setGraphicsEffect(shadow);
  }
  container->setStyleSheet("QWidget#container { background-color: #fdfdfd; border-radius: 10px; }");

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(container);

  auto* wrapper = new QHBoxLayout(container);
  wrapper->setContentsMargins(24, 24, 24, 24);
  wrapper->setSpacing(12);
}

void Launcher::build_left_column(QVBoxLayout* column) {
  auto* logo = named(new QLabel, "logo");
  logo->setPixmap(scaled_to_height(features_->folder.image("logo.png"), 32, devicePixelRatioF()));
  column->addWidget(logo);
  column->addSpacing(1);

  options_ = new OptionsColumn(
      column,
      {features_->game_options, features_->settings, features_->translations, features_->folder},
      this);
  account_box_ =
      new AccountBox(column, features_->settings.text("last_account").value_or(QString()),
                     {this, boxes_, features_->translations, features_->account_store}, this);
  column->addSpacing(1);

  build_social_row(column);
  build_separator(column);
  build_information_frame(column);

  auto* btn_row = new QHBoxLayout;
  btn_row->setObjectName("btn_row");
  btn_row->addStretch();
  full_check = named(new QPushButton, "full_check");
  full_check->setFixedWidth(190);
  full_check->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  btn_row->addWidget(full_check);
  column->addLayout(btn_row);

  static_cast<QHBoxLayout*>(container->layout())->addLayout(column, 2);
}

void Launcher::build_separator(QVBoxLayout* column) {
  auto* separator = named(new QFrame, "separator");
  separator->setFrameShape(QFrame::HLine);
  separator->setFixedHeight(1);
  separator->setFixedWidth(180);
  separator->setStyleSheet(
      "QFrame { background-color: #ccc; margin-top: 15px; margin-bottom: 10px; }");
  column->addWidget(separator);
}

// The counter and the countdown are created with their labels; they start with the
// other services.
void Launcher::build_information_frame(QVBoxLayout* column) {
  auto* info_container = named(new QFrame, "info_container");
  info_container->setFixedWidth(180);
  info_container->setStyleSheet("QFrame { border-radius: 10px; border: 1px solid #ddd; }");
  auto* info_layout = new QVBoxLayout(info_container);
  info_layout->setSpacing(2);
  online_label = named(new QLabel(online_label_text(t("ONLINE"), "128")), "online_label");
  online_label->setTextFormat(Qt::RichText);
  online_label->setStyleSheet("font-size: 13px; font-weight: bold; color: #1a1a1a; border: none;");
  online_label->setAlignment(Qt::AlignCenter);
  info_layout->addWidget(online_label);
  castle_timer = named(new QLabel, "castle_timer");
  castle_timer->setTextFormat(Qt::RichText);
  castle_timer->setStyleSheet("font-size: 12px; color: #555; border: none;");
  castle_timer->setAlignment(Qt::AlignCenter);
  info_layout->addWidget(castle_timer);

  online_counter_ = new OnlineCounter(
      os_, features_->service, [folder = features_->folder] { return get_request_headers(folder); },
      features_->translations, this);
  online_counter_->setObjectName("online_counter");
  column->addWidget(info_container);
  castle_countdown_ = new CastleCountdown(*remote_config, {}, this);
  castle_countdown_->setObjectName("castle_countdown");
}

void Launcher::build_right_column(QVBoxLayout* column) {
  column->setSpacing(10);

  auto* top_row = new QHBoxLayout;
  top_row->setObjectName("top_row");
  top_row->setContentsMargins(0, 0, 0, 0);
  top_row->setSpacing(8);
  progress = named(new ProgressBar, "progress");
  progress->setValue(0);
  progress->setAlignment(Qt::AlignCenter);
  progress->setFixedHeight(24);
  progress->setTextVisible(true);
  progress->setFormat(t(faces::IDLE_PROMPT));
  progress->setStyleSheet(faces::PROGRESS_IDLE);
  top_row->addWidget(progress, 1);

  build_language_selector();
  top_row->addWidget(lang_combo);

  min_btn = icon_button(features_->folder.image("minimize.png"), "min_btn", "Minimize");
  connect(min_btn, &QPushButton::clicked, this, [this] { setWindowState(Qt::WindowMinimized); });
  top_row->addWidget(min_btn);
  close_btn = icon_button(features_->folder.image("close.png"), "close_btn", "Close");
  connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
  top_row->addWidget(close_btn);
  column->addLayout(top_row);
  column->addStretch();

  auto* image_container = named(new QFrame, "image_container");
  image_container->setFixedSize(400, 410);
  auto* image_layout = new QVBoxLayout(image_container);
  image_layout->setContentsMargins(0, 0, 0, 0);
  image_layout->setSpacing(0);

  auto* picture = named(new QLabel, "picture");
  picture->setFixedSize(PICTURE_SIZE);
  const qreal ratio = devicePixelRatioF();
  picture->setPixmap(QPixmap::fromImage(
      rounded_picture(QImage(image_file_for(features_->folder.image("foto.png"), ratio)), ratio)));
  image_layout->addWidget(picture);

  news_ = new NewsCarousel(features_->translations, features_->folder);
  image_layout->addWidget(news_, 0, Qt::AlignBottom);
  image_layout->addWidget(news_->pagination(), 0, Qt::AlignBottom);

  column->addWidget(image_container);
}

void Launcher::build_version_label() {
  version_label = named(new QLabel(this), "version_label");
  // the versions come from the host and from a file
  version_label->setTextFormat(Qt::PlainText);
  version_label->setStyleSheet(faces::VERSION_LABEL_GREY_STYLE);
  version_label->raise();
}

void Launcher::update_version_display() {
  const VersionDisplay shown =
      version_display(get_remote_client_version(remote_config->settings().version),
                      get_local_client_version(features_->folder), t("Unknown"));
  version_label->setText(shown.text);
  if (shown.style == VersionDisplay::Style::grey)
    version_label->setStyleSheet(faces::VERSION_LABEL_GREY_STYLE);
  if (shown.style == VersionDisplay::Style::orange) {
    version_label->setStyleSheet(faces::VERSION_LABEL_ORANGE_STYLE);
  }
  position_version_label();
}

void Launcher::position_version_label() {
  if (!version_label) return;
  version_label->adjustSize();
  version_label->move(width() - version_label->width() - 5,
                      height() - version_label->height() - 10);
  version_label->show();
}

void Launcher::resizeEvent(QResizeEvent* event) { custom_resize_event(event); }

void Launcher::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // the countdown's text changes every second; held at the size the layout gave it, it
  // repaints itself alone instead of laying out the whole window again each time
  if (castle_timer->minimumSize() != castle_timer->maximumSize()) {
    castle_timer->setFixedSize(castle_timer->size());
  }
}

void Launcher::custom_resize_event(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  position_version_label();
}

void Launcher::start_fade_in() {
  setWindowOpacity(0.0);
  fade = new QPropertyAnimation(this, "windowOpacity", this);
  fade->setDuration(800);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  // Wine shows a translucent window that faded in blank until something repaints it
  connect(fade, &QPropertyAnimation::finished, this, [this] { repaint(); });
  fade->start();
}

}  // namespace kelvanor
