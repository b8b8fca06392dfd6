#include "catalogue/line_tree_delegate.h"

#include "catalogue/delay_band.h"
#include "catalogue/line_tree_model.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>

namespace vantor {

namespace {

// The row the tree's focus is on: its current index, whether or not the widget has the keyboard
// focus.
bool isFocusedRow(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    return view && view->currentIndex().isValid() && view->currentIndex().row() == index.row();
}

} // namespace

LineTreeDelegate::LineTreeDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void LineTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // The fill below is the row's whole look: no selection highlight, no focus frame, no model
    // background drawn by the style.
    cell.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    cell.backgroundBrush = Qt::NoBrush;

    QColor fill;
    if (isFocusedRow(option, index)) {
        fill = focusedRowColor();
        cell.font.setBold(true);
        cell.palette.setColor(QPalette::Text, Qt::blue);
        cell.palette.setColor(QPalette::HighlightedText, Qt::blue);
    } else {
        fill = delayBandColor(DelayBand(index.data(LineTreeModel::DelayBandRole).toInt()));
    }
    if (fill.isValid())
        painter->fillRect(option.rect.adjusted(-fillOverhang, 0, fillOverhang, 0), fill);

    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
}

QSize LineTreeDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(rowHeight);
    return size;
}

} // namespace vantor
