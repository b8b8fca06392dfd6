#pragma once

#include <QStyledItemDelegate>

namespace vantor {

// Draws the cells of the line tree `vt1`. Each cell of a row is filled over its rectangle widened
// by 4 pixels left and right: the focused row in light blue with bold blue text, an unmeasured
// line not at all (the tree's background), a failed probe grey, and a measured delay by its band
// (see delay_band.h). The text is then drawn as usual. Rows are 20 pixels high.
class LineTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int rowHeight = 20;
    static constexpr int fillOverhang = 4;

    explicit LineTreeDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace vantor
