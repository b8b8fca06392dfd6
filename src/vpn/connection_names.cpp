#include "vpn/connection_names.h"

#include <QRandomGenerator>

namespace vantor {

namespace {
// Hour, minute, second and milliseconds, each without leading zeros.
QString timeWithoutLeadingZeros(const QTime& time) {
    return QString::number(time.hour()) + QString::number(time.minute()) +
           QString::number(time.second()) + QString::number(time.msec());
}
} // namespace

QString connectEntryName(const QDateTime& localTime) {
    return localTime.toString(QStringLiteral("MMdd")) + timeWithoutLeadingZeros(localTime.time());
}

QString connectionIdentifier(const QDateTime& localTime, const std::function<int()>& digit) {
    QString identifier =
        localTime.toString(QStringLiteral("yyyyMMdd")) + timeWithoutLeadingZeros(localTime.time());
    for (int i = 0; i < 8; ++i)
        identifier += QChar(u'0' + digit());
    return identifier;
}

int randomDigit() {
    return int(QRandomGenerator::system()->bounded(10));
}

} // namespace vantor
