#pragma once

#include <QString>
#include <QtGlobal>

namespace vantor {

// The delay text of a line that has not been measured yet.
inline QString unmeasuredDelay() {
    return QStringLiteral("NA");
}

// One line of the line tree (`ps`): nine fields in this order.
struct ps {
    QString ip;                        // decoded line address (dotted quad or host name)
    QString name;                      // line name, the catalogue key
    QString delay = unmeasuredDelay(); // "NA", whole milliseconds, or a failure text
    QString lostpacket;                // reserved, always empty
    QString sendtimes;                 // reserved, always empty
    qint32 losttimes = 0;              // failed probes of this line
    QString onlinerate;                // field 2 of the value, shown unchanged
    QString l2tpstatus;                // reserved, always empty
    QString marknum;                   // field 4 of the value
};

// The plain name of a line record for code outside the catalogue.
using LineRecord = ps;

// Names one node of the line tree for as long as the process runs: ids are never reused, so a
// probe result naming a line that has left the tree finds nothing.
using LineId = quint64;

} // namespace vantor
