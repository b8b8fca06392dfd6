#pragma once

#include "catalogue/catalogue_text.h"
#include "catalogue/line_record.h"
#include "catalogue/probe_targets.h"
#include "support/settings.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <mutex>
#include <vector>

namespace vantor {

// The records of the line tree `vt1`: the lines of one area (or the search hits among them), one
// row each, three columns. Lives on the user-interface thread; only probeTargets() may be called
// from other threads.
//
// Every fill (and clear) starts a new generation and gives the rows new line ids, so a probe
// result for an earlier fill is dropped by applyProbeResult.
class LineTreeModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { NameColumn = 0, DelayColumn = 1, OnlineRateColumn = 2, ColumnCount = 3 };
    enum Role {
        LineIdRole = Qt::UserRole + 1, // LineId of the row (quint64)
        DelayBandRole,                 // DelayBand of the row as int
    };

    explicit LineTreeModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Display role: the column captions (Chinese until changed). Background role of a cell: its
    // delay band colour, none for an unmeasured line.
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Sets a column caption (display or edit role, horizontal only).
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Makes `column` and `order` the sort column and direction, then sorts.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // --- content -------------------------------------------------------------------------------
    void clear();
    // Replaces the rows by these records in this order; the tree is not sorted.
    void setRecords(QList<ps> records);
    // "Fill line tree": the lines of the area with a non-empty value, in catalogue order.
    void fillLineTree(const Catalogue& catalogue, QStringView areaName,
                      const ProtocolSettings& protocol);
    // "Fill line tree filtered": as above, keeping only names that contain `searchText`
    // (case-sensitive); an empty search text keeps every line.
    void fillFiltered(const Catalogue& catalogue, QStringView areaName,
                      const ProtocolSettings& protocol, const QString& searchText);

    quint64 generation() const { return m_generation; }
    const ps& record(int row) const;
    LineId lineId(int row) const;
    int rowOfLine(LineId id) const; // -1 when the line is not in the tree

    // --- sorting -------------------------------------------------------------------------------
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    // Sets the header's sort column and direction without sorting.
    void setSortIndicator(int column, Qt::SortOrder order);
    // Sorts by the current sort column and direction. Equal keys keep their current order.
    void resort();
    // Header click: the column becomes the sort column, the direction flips (for any column) and
    // the tree is sorted.
    void headerClicked(int column);

    // --- probe results -------------------------------------------------------------------------
    // Writes a probe's delay text; a failure also counts one more lost probe. Ignored (false)
    // when `generation` is not the current one or the line is not in the tree.
    bool applyProbeResult(LineId id, quint64 generation, const QString& delayText, bool failed);

    // The texts coloured as failures (default: "Unknown" and "禁ping").
    void setFailureTexts(const QStringList& texts);
    const QStringList& failureTexts() const { return m_failureTexts; }

    // The lines in tree order with the current generation. Safe from any thread.
    ProbeTargetsPtr probeTargets() const;

Q_SIGNALS:
    void sortIndicatorChanged(int column, Qt::SortOrder order);

private:
    struct Row {
        LineId id = 0;
        ps record;
    };

    const Row& rowAt(int row) const { return m_rows[m_order[size_t(row)]]; }
    void publishTargets();

    std::vector<Row> m_rows;        // in fill order: a line's slot is id - m_firstId
    std::vector<qsizetype> m_order; // tree row -> slot
    std::vector<int> m_rowOfSlot;   // slot -> tree row
    LineId m_firstId = 0;
    quint64 m_generation = 0;
    int m_sortColumn = DelayColumn;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QStringList m_captions;
    QStringList m_failureTexts;

    mutable std::mutex m_targetsMutex;
    ProbeTargetsPtr m_targets;
};

// The records "fill line tree" adds for an area: every line whose value is not empty, in
// catalogue order, with the decoded address, online rate and mark number; only names containing
// `searchText` when it is not empty.
QList<ps> lineTreeRecords(const Catalogue& catalogue, QStringView areaName,
                          const ProtocolSettings& protocol, const QString& searchText = {});

} // namespace vantor
