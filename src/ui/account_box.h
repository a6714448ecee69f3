// The account box: the field and its button, normal and just after a save.
#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace kelvanor {

class AccountStore;
class MessageBoxes;
class Translations;

inline const QString ACCOUNT_INPUT_BASE_STYLE =
    "QLineEdit { background-color: #f5f5f5; padding: 6px; border-top-left-radius: 10px; "
    "border-bottom-left-radius: 10px; border-top-right-radius: 0px; "
    "border-bottom-right-radius: 0px; font-size: 13px; ";
inline const QString ACCOUNT_INPUT_NORMAL_STYLE =
    ACCOUNT_INPUT_BASE_STYLE +
    "border: 1px solid #ddd; border-right: none; } "
    "QLineEdit:focus { border: 1px solid #4a90e2; border-right: none; }";
inline const QString ACCOUNT_INPUT_SUCCESS_STYLE =
    ACCOUNT_INPUT_BASE_STYLE + "border: 2px solid #4CAF50; border-right: none; }";

inline const QString ADD_BUTTON_BASE_STYLE =
    "QPushButton { background-color: %1; color: white; padding: 6px 8px; font-size: 13px; "
    "border-top-left-radius: 0px; border-bottom-left-radius: 0px; "
    "border-top-right-radius: 10px; border-bottom-right-radius: 10px; border: none; } "
    "QPushButton:hover { background-color: %2; } "
    "QPushButton:pressed { background-color: %3; }";
inline const QString ADD_BUTTON_NORMAL_STYLE =
    ADD_BUTTON_BASE_STYLE.arg("#4a90e2", "#357abd", "#2d5986");
inline const QString ADD_BUTTON_SUCCESS_STYLE =
    ADD_BUTTON_BASE_STYLE.arg("#4CAF50", "#45a049", "#3d8b40");

// The account field and its "Add" button in the left column.
class AccountBox : public QObject {
  Q_OBJECT

 public:
  struct Services {
    QWidget* window;  // the boxes' parent
    MessageBoxes& boxes;
    const Translations& translations;
    AccountStore& store;
  };

  // Lays out the label and the field's row at the end of `column`; `last_account` is the
  // settings file's, shown until the registry's name replaces it.
  AccountBox(QVBoxLayout* column, const QString& last_account, Services services,
             QObject* parent = nullptr);

  void add_account_to_registry();
  void highlight_account_input();
  void animate_save_button();
  // Shows the name the registry holds, if any.
  void load_account();
  // The re-text pass sets the label and the field at different points of its order.
  void retext_label();
  void retext_field();

 private:
  QString t(const char* key) const;

  Services services_;
  QLabel* account_label;
  QLineEdit* account_input;
  QPushButton* add_account_btn;
  QTimer* account_feedback_timer_;
};

}  // namespace kelvanor
