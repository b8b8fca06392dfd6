#include "catalogue/line_tree_view.h"

#include "catalogue/line_tree_delegate.h"
#include "catalogue/line_tree_model.h"

#include <QMouseEvent>

namespace vantor {

LineTreeHeader::LineTreeHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setSortIndicatorShown(true);
    setStretchLastSection(false);
    setHighlightSections(false);
}

QSize LineTreeHeader::sizeHint() const {
    QSize size = QHeaderView::sizeHint();
    size.setHeight(height);
    return size;
}

LineTreeView::LineTreeView(QWidget* parent) : QTreeView(parent), m_lines(new LineTreeModel(this)) {
    auto* header = new LineTreeHeader(this);
    setHeader(header);
    setModel(m_lines);
    setItemDelegate(new LineTreeDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Sorting stays disabled in the view (the model sorts on header clicks); the view resets the
    // header's glyph and clickability to its sorting setting when the header is set.
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    header->resizeSection(0, 200);
    header->resizeSection(1, 80);
    header->resizeSection(2, 75);
    showSortIndicator(m_lines->sortColumn(), m_lines->sortOrder());

    connect(m_lines, &LineTreeModel::sortIndicatorChanged, this, &LineTreeView::showSortIndicator);
    // The header flips its own glyph before it reports the click; the model's direction is the
    // one that counts, and its change sets the glyph again.
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
        m_lines->headerClicked(column);
        showSortIndicator(m_lines->sortColumn(), m_lines->sortOrder());
        Q_EMIT headerClicked(column);
    });
}

int LineTreeView::focusedRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void LineTreeView::showSortIndicator(int column, Qt::SortOrder order) {
    header()->setSortIndicator(column, order);
}

void LineTreeView::mouseReleaseEvent(QMouseEvent* event) {
    QTreeView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        Q_EMIT treeClicked();
}

void LineTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        Q_EMIT treeDoubleClicked();
}

} // namespace vantor
