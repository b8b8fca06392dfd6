#pragma once

#include "catalogue/line_record.h"

#include <QList>
#include <QString>
#include <memory>

namespace vantor {

// What the batch test's feeder walks: the lines of the tree in tree order, as an immutable
// snapshot that any thread may read.
struct ProbeTarget {
    LineId id = 0;
    QString ip;
};

struct ProbeTargets {
    quint64 generation = 0; // the tree generation the lines belong to
    QList<ProbeTarget> lines;
};

using ProbeTargetsPtr = std::shared_ptr<const ProbeTargets>;

} // namespace vantor
