/*
 * Holds the rows of the line tree and keeps them sortable and addressable by id while their delays
 * change. Records stay in m_rows in fill order; m_order maps a shown row to its slot there and
 * m_rowOfSlot maps back, so sorting moves indexes and not records. A fill replaces all rows, takes
 * a new block of ids and raises the generation, and applyProbeResult() checks both to drop results
 * of an earlier fill. Each fill or reorder ends in publishTargets(), which hands probeTargets() a
 * new list of ids and addresses in shown order.
 */
#include "catalogue/line_tree_model.h"

#include "catalogue/delay_band.h"
#include "service/line_decoding.h"

#include <QBrush>
#include <algorithm>
#include <atomic>

namespace vantor {

namespace {

// Ids are unique for the whole process, across models and fills.
std::atomic<LineId> nextLineId{1};

// The sort key of a delay text: its number, or this for text that is not a number.
constexpr qint64 kNotANumberDelay = 37000000;

// "35" gives 35, while "NA" and the failure texts give the constant, so in ascending order they
// follow the measured delays below it.
qint64 delayKey(const QString& delay) {
    bool ok = false;
    const int ms = delay.toInt(&ok);
    return ok ? ms : kNotANumberDelay;
}

} // namespace

// m_targets starts as an empty list, so probeTargets() has something to return before the first
// fill.
LineTreeModel::LineTreeModel(QObject* parent)
    : QAbstractTableModel(parent), m_captions{QStringLiteral("线路名称"),
                                              QStringLiteral("延时(ms)"), QStringLiteral("在线率")},
      m_failureTexts{QStringLiteral("Unknown"), QStringLiteral("禁ping")},
      m_targets(std::make_shared<ProbeTargets>()) {}

// A valid parent is a cell, and cells of a table have no children.
int LineTreeModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_order.size());
}

int LineTreeModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LineTreeModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = rowAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn:
            return row.record.name;
        case DelayColumn:
            return row.record.delay;
        case OnlineRateColumn:
            return row.record.onlinerate;
        default:
            return {};
        }
    case Qt::BackgroundRole: {
        const QColor fill = delayBandColor(row.record.delay, m_failureTexts);
        return fill.isValid() ? QVariant(QBrush(fill)) : QVariant();
    }
    case LineIdRole:
        return QVariant::fromValue(row.id);
    // Passed as an int because the delegate reads it with toInt() and casts it back to DelayBand.
    case DelayBandRole:
        return int(delayBand(row.record.delay, m_failureTexts));
    default:
        return {};
    }
}

QVariant LineTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount ||
        role != Qt::DisplayRole)
        return {};
    return m_captions.at(section);
}

bool LineTreeModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                                  int role) {
    // Both roles change the one caption that headerData() returns for DisplayRole.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return false;
    m_captions[section] = value.toString();
    Q_EMIT headerDataChanged(orientation, section, section);
    return true;
}

Qt::ItemFlags LineTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Goes through setRecords() so that the generation rises and the published targets become empty
// too.
void LineTreeModel::clear() {
    setRecords({});
}

// Rows appear in the order of `records`; the current sort column is not applied until resort()
// runs.
void LineTreeModel::setRecords(QList<ps> records) {
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(size_t(records.size()));
    // One id more than needed is taken, so even an empty fill moves the counter: three records
    // starting at 1 use 1 to 3, and the next fill starts at 5. Relaxed order is enough, as only
    // uniqueness matters.
    m_firstId = nextLineId.fetch_add(LineId(records.size()) + 1, std::memory_order_relaxed);
    LineId id = m_firstId;
    for (ps& record : records)
        m_rows.push_back({id++, std::move(record)});
    m_order.resize(m_rows.size());
    m_rowOfSlot.resize(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i) {
        m_order[i] = qsizetype(i);
        m_rowOfSlot[i] = int(i);
    }
    // Raised before publishTargets(), which copies it into the new list.
    ++m_generation;
    endResetModel();
    publishTargets();
}

void LineTreeModel::fillLineTree(const Catalogue& catalogue, QStringView areaName,
                                 const ProtocolSettings& protocol) {
    setRecords(lineTreeRecords(catalogue, areaName, protocol));
}

void LineTreeModel::fillFiltered(const Catalogue& catalogue, QStringView areaName,
                                 const ProtocolSettings& protocol, const QString& searchText) {
    setRecords(lineTreeRecords(catalogue, areaName, protocol, searchText));
}

const ps& LineTreeModel::record(int row) const {
    return rowAt(row).record;
}

LineId LineTreeModel::lineId(int row) const {
    return rowAt(row).id;
}

// Ids of one fill are consecutive, so the distance from m_firstId is the slot. With a first id of
// 5 and three rows, 6 is slot 1, while 4 and 8 belong to other fills and give -1.
int LineTreeModel::rowOfLine(LineId id) const {
    if (id < m_firstId || id - m_firstId >= m_rows.size())
        return -1;
    return m_rowOfSlot[size_t(id - m_firstId)];
}

void LineTreeModel::setSortIndicator(int column, Qt::SortOrder order) {
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    Q_EMIT sortIndicatorChanged(column, order);
}

// Sorts even when the indicator stays as it was, since delays may have changed since the last
// sort.
void LineTreeModel::sort(int column, Qt::SortOrder order) {
    setSortIndicator(column, order);
    resort();
}

// The direction flips on every click, also when the column changes: after names ascending, a click
// on the delay column sorts delays descending.
void LineTreeModel::headerClicked(int column) {
    sort(column, m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// Sorts a copy of m_order, because the old order is still needed to move the persistent indexes.
void LineTreeModel::resort() {
    const bool ascending = m_sortOrder == Qt::AscendingOrder;
    std::vector<qsizetype> order = m_order;
    // Each comparison answers "a before b" by the column's key in the header's direction; equal
    // keys are neither, and the stable sort keeps them in their current order.
    auto sortByText = [&](QString ps::*field) {
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            const int c = QString::compare(m_rows[size_t(a)].record.*field,
                                           m_rows[size_t(b)].record.*field, Qt::CaseSensitive);
            return ascending ? c < 0 : c > 0;
        });
    };
    switch (m_sortColumn) {
    case NameColumn:
        sortByText(&ps::name);
        break;
    case OnlineRateColumn:
        sortByText(&ps::onlinerate);
        break;
    case DelayColumn: {
        // Keys are worked out once per slot, so the comparisons do not parse the texts again. They
        // are indexed by slot, as the entries of `order` are slots.
        std::vector<qint64> keys(m_rows.size());
        for (size_t i = 0; i < m_rows.size(); ++i)
            keys[i] = delayKey(m_rows[i].record.delay);
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return ascending ? keys[size_t(a)] < keys[size_t(b)]
                             : keys[size_t(a)] > keys[size_t(b)];
        });
        break;
    }
    default:
        return; // no column sorts: every pair is "equal"
    }
    if (order == m_order)
        return;

    // Has to be sent before m_order changes, so that views can save their selection and current
    // cell as persistent indexes while the old rows still hold.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> rowOfSlot(m_rows.size());
    for (size_t row = 0; row < order.size(); ++row)
        rowOfSlot[size_t(order[row])] = int(row);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
        // Old row to slot through the old m_order, then slot to new row. If {0, 1, 2} becomes {2,
        // 0, 1}, rowOfSlot is {1, 2, 0}, and an index on row 0 moves to row 1. Assigning m_order
        // before this loop would send indexes to wrong rows.
        const int row = rowOfSlot[size_t(m_order[size_t(index.row())])];
        to << createIndex(row, index.column());
    }
    m_order = std::move(order);
    m_rowOfSlot = std::move(rowOfSlot);
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    publishTargets();
}

// Returns whether the result was applied. The row keeps its place even when the tree is sorted by
// delay; only a later resort() moves it.
bool LineTreeModel::applyProbeResult(LineId id, quint64 generation, const QString& delayText,
                                     bool failed) {
    if (generation != m_generation)
        return false;
    const int row = rowOfLine(id);
    if (row < 0)
        return false;
    // The record is found by slot, while the signal below needs the shown row; the two differ once
    // the tree is sorted.
    ps& record = m_rows[size_t(id - m_firstId)].record;
    record.delay = delayText;
    if (failed)
        ++record.losttimes;
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1),
                       {Qt::DisplayRole, Qt::BackgroundRole, DelayBandRole});
    return true;
}

// Bands are worked out in data() on each request, so announcing the change is enough to recolour
// the rows. An empty model has no cells to name in the signal.
void LineTreeModel::setFailureTexts(const QStringList& texts) {
    m_failureTexts = texts;
    if (!m_order.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1),
                           {Qt::BackgroundRole, DelayBandRole});
}

// The caller shares ownership of the list it gets. A later publish swaps the pointer and leaves
// that list unchanged.
ProbeTargetsPtr LineTreeModel::probeTargets() const {
    const std::lock_guard lock(m_targetsMutex);
    return m_targets;
}

// Only the pointer assignment is under the lock. m_rows and m_order are read without it, so this
// must run on the thread that changes them.
void LineTreeModel::publishTargets() {
    auto targets = std::make_shared<ProbeTargets>();
    targets->generation = m_generation;
    targets->lines.reserve(qsizetype(m_order.size()));
    for (const qsizetype slot : m_order)
        targets->lines.append({m_rows[size_t(slot)].id, m_rows[size_t(slot)].record.ip});
    const std::lock_guard lock(m_targetsMutex);
    m_targets = std::move(targets);
}

QList<ps> lineTreeRecords(const Catalogue& catalogue, QStringView areaName,
                          const ProtocolSettings& protocol, const QString& searchText) {
    QList<ps> records;
    const qsizetype area = catalogue.areaIndex(areaName);
    // For an unknown area this is empty, so the loop never runs with an index of -1.
    const QList<CatalogueLine>& lines = catalogue.lines(areaName);
    records.reserve(lines.size());
    for (const CatalogueLine& line : lines) {
        if (!searchText.isEmpty() && !line.name.contains(searchText, Qt::CaseSensitive))
            continue;
        // The value is looked up by name, so a repeated key shows the first key's value.
        const QString value = catalogue.valueIn(area, line.name).value_or(QString());
        // Drops lines without a value. With "a=" followed by "a=x" both are dropped, because each
        // look-up finds the first, empty value.
        if (value.isEmpty())
            continue;
        const LineValue fields = lineValue(value);
        ps record;
        // Decoded while filling, so the published targets carry the address in its decoded form.
        record.ip = decodeLineAddress(fields.encodedAddress, protocol);
        record.name = line.name;
        record.onlinerate = fields.onlineRate;
        record.marknum = fields.markNum;
        records.append(std::move(record));
    }
    return records;
}

} // namespace vantor
