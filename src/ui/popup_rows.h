// The rows of the lists that the window's selectors open.
#pragma once

#include <QComboBox>
#include <QStyledItemDelegate>

namespace kelvanor {

// A style sheet's item rules reach only rows drawn by a styled delegate; a combo box's
// own (a menu under Fusion, the system's list on Windows) ignores them. The selected
// row alone marks the current item, without the platform's focus frame over it.
class PopupRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem row(option);
    row.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, row, index);
  }

  static void install(QComboBox* combo) { combo->setItemDelegate(new PopupRowDelegate(combo)); }
};

}  // namespace kelvanor
