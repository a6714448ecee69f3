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
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/faces.h"
#include "ui/launcher.h"
#include "ui/picture.h"

namespace kelvanor {

namespace {

const QString NEWS_PANEL_STYLE =
    "QFrame { background-color: rgba(0, 0, 0, 80); border-bottom-left-radius: 10px; "
    "border-bottom-right-radius: 10px; }";
const QString NEWS_ARROW_STYLE =
    "QPushButton { background-color: rgba(0, 0, 0, 10); color: white; font-weight: bold; "
    "border: none; } "
    "QPushButton:hover { background-color: rgba(255, 255, 255, 30); } "
    "QPushButton:pressed { background-color: rgba(255, 255, 255, 50); }";

template <class W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QPushButton* icon_button(const QString& icon, const char* name, const QString& accessible) {
  auto* button = named(new QPushButton, name);
  button->setIcon(QIcon(icon));
  button->setFixedSize(20, 20);
  button->setStyleSheet("border: none;");
  button->setAccessibleName(accessible);
  return button;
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
}

void Launcher::build_frame() {
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(40);
  shadow->setOffset(0, 0);
  shadow->setColor(QColor(0, 0, 0, 0));

  container = named(new QWidget, "container");
  container->setGraphicsEffect(shadow);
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
  logo->setPixmap(QPixmap("Launcher/images/logo.png").scaledToHeight(32, Qt::SmoothTransformation));
  column->addWidget(logo);
  column->addSpacing(1);

  build_game_options(column);
  build_account_box(column);
  column->addSpacing(1);

  build_social_row(column);

  auto* separator = named(new QFrame, "separator");
  separator->setFrameShape(QFrame::HLine);
  separator->setFixedHeight(1);
  separator->setFixedWidth(180);
  separator->setStyleSheet("QFrame { background-color: #ccc; margin-top: 15px; margin-bottom: 10px; }");
  column->addWidget(separator);

  auto* info_container = named(new QFrame, "info_container");
  info_container->setFixedWidth(180);
  info_container->setStyleSheet("QFrame { border-radius: 10px; border: 1px solid #ddd; }");
  auto* info_layout = new QVBoxLayout(info_container);
  info_layout->setSpacing(2);
  online_label = named(new QLabel(t("ONLINE") + ": 128"), "online_label");
  online_label->setStyleSheet("font-size: 13px; font-weight: bold; color: #1a1a1a; border: none;");
  online_label->setAlignment(Qt::AlignCenter);
  info_layout->addWidget(online_label);
  castle_timer = named(new QLabel, "castle_timer");
  castle_timer->setStyleSheet("font-size: 12px; color: #555; border: none;");
  castle_timer->setAlignment(Qt::AlignCenter);
  info_layout->addWidget(castle_timer);

  online_timer = new QTimer(this);
  online_timer->setInterval(30000);
  connect(online_timer, &QTimer::timeout, this, &Launcher::fetch_online_players);
  online_timer->start();
  fetch_online_players();
  config_timer = new QTimer(this);
  config_timer->setInterval(service_.config_refresh_ms);
  connect(config_timer, &QTimer::timeout, this, &Launcher::update_remote_config);
  config_timer->start();
  column->addWidget(info_container);
  cs_timer = new QTimer(this);
  cs_timer->setInterval(1000);
  connect(cs_timer, &QTimer::timeout, this, &Launcher::update_castle_timer);
  cs_timer->start();
  update_castle_timer();

  auto* btn_row = new QHBoxLayout;
  btn_row->setObjectName("btn_row");
  btn_row->addStretch();
  full_check = named(new QPushButton, "full_check");
  full_check->setFixedWidth(190);
  full_check->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  set_face(Face::full_check);
  set_click_target(&Launcher::start_download_if_needed);
  btn_row->addWidget(full_check);
  column->addLayout(btn_row);

  static_cast<QHBoxLayout*>(container->layout())->addLayout(column, 2);
}

void Launcher::build_right_column(QVBoxLayout* column) {
  column->setSpacing(10);

  auto* top_row = new QHBoxLayout;
  top_row->setObjectName("top_row");
  top_row->setContentsMargins(0, 0, 0, 0);
  top_row->setSpacing(8);
  progress = named(new QProgressBar, "progress");
  progress->setValue(0);
  progress->setAlignment(Qt::AlignCenter);
  progress->setFixedHeight(24);
  progress->setTextVisible(true);
  set_progress(t(faces::IDLE_PROMPT), 0, faces::PROGRESS_IDLE);
  top_row->addWidget(progress, 1);

  build_language_selector();
  top_row->addWidget(lang_combo);

  min_btn = icon_button("Launcher/images/minimize.png", "min_btn", "Minimize");
  connect(min_btn, &QPushButton::clicked, this, [this] { setWindowState(Qt::WindowMinimized); });
  top_row->addWidget(min_btn);
  close_btn = icon_button("Launcher/images/close.png", "close_btn", "Close");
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
  picture->setPixmap(QPixmap::fromImage(rounded_picture(QImage("Launcher/images/foto.png"))));
  image_layout->addWidget(picture);

  auto* news_panel = named(new QFrame, "news_panel");
  news_panel->setFixedWidth(400);
  news_panel->setStyleSheet(NEWS_PANEL_STYLE);
  auto* news_layout = new QHBoxLayout(news_panel);
  news_layout->setContentsMargins(0, 0, 0, 0);
  news_layout->setSpacing(0);
  auto arrow = [](const char* text, const char* name, const char* accessible) {
    auto* button = named(new QPushButton(text), name);
    button->setFixedSize(20, 100);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(NEWS_ARROW_STYLE);
    button->setAccessibleName(accessible);
    return button;
  };
  news_prev_btn = arrow("<", "news_prev_btn", "Previous news");
  news_content = named(new QFrame, "news_content");
  news_content_layout = new QStackedLayout(news_content);
  news_content_layout->setObjectName("news_content_layout");
  news_content_layout->setContentsMargins(0, 0, 0, 0);
  news_next_btn = arrow(">", "news_next_btn", "Next news");
  news_layout->addWidget(news_prev_btn);
  news_layout->addWidget(news_content, 1);
  news_layout->addWidget(news_next_btn);
  image_layout->addWidget(news_panel, 0, Qt::AlignBottom);

  pagination_container = named(new QWidget, "pagination_container");
  auto* dots_layout = new QHBoxLayout(pagination_container);
  dots_layout->setContentsMargins(0, 0, 0, 5);
  dots_layout->setSpacing(5);
  dots_layout->setAlignment(Qt::AlignCenter);
  image_layout->addWidget(pagination_container, 0, Qt::AlignBottom);

  load_news();
  connect(news_prev_btn, &QPushButton::clicked, this, &Launcher::show_prev_news);
  connect(news_next_btn, &QPushButton::clicked, this, &Launcher::show_next_news);
  news_timer = new QTimer(this);
  news_timer->setInterval(8000);
  connect(news_timer, &QTimer::timeout, this, &Launcher::show_next_news);
  news_timer->start();

  column->addWidget(image_container);
}

void Launcher::build_version_label() {
  version_label = named(new QLabel(this), "version_label");
  version_label->setStyleSheet(VERSION_LABEL_GREY_STYLE);
  version_label->raise();
  update_version_display();
}

void Launcher::position_version_label() {
  if (!version_label) return;
  version_label->adjustSize();
  version_label->move(width() - version_label->width() - 5,
                      height() - version_label->height() - 10);
  version_label->show();
}

void Launcher::resizeEvent(QResizeEvent* event) { custom_resize_event(event); }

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
