#pragma once

#include <QHeaderView>
#include <QTreeView>

namespace vantor {

class LineTreeModel;

// The header of the line tree: 22 pixels high, sort glyphs shown, clickable sections.
class LineTreeHeader : public QHeaderView {
    Q_OBJECT

public:
    static constexpr int height = 22;

    explicit LineTreeHeader(QWidget* parent = nullptr);
    QSize sizeHint() const override;
};

// `vt1`: the line tree, a flat list of the selected area's lines in three columns (name 200,
// delay 80, online rate 75 pixels), whole rows selected, 20-pixel rows drawn by
// LineTreeDelegate. It owns its LineTreeModel; the header's sort glyph follows the model's sort
// column and direction (delay, ascending at first).
//
// A header click makes the model flip its direction (LineTreeModel::headerClicked) before
// headerClicked is emitted. Any click and any double click in the rows area are reported as
// clicked() and doubleClicked(); the row clicked on is then the current (focused) row.
class LineTreeView : public QTreeView {
    Q_OBJECT

public:
    explicit LineTreeView(QWidget* parent = nullptr);

    LineTreeModel& lines() const { return *m_lines; }
    // The view of a tree created as LineTreeView; nullptr for any other tree.
    static LineTreeView* of(QTreeView* tree) { return qobject_cast<LineTreeView*>(tree); }

    // The focused row, -1 when none.
    int focusedRow() const;

Q_SIGNALS:
    void treeClicked();
    void treeDoubleClicked();
    void headerClicked(int column);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void showSortIndicator(int column, Qt::SortOrder order);

    LineTreeModel* m_lines;
};

} // namespace vantor
