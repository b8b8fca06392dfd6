#include "service/node_address.h"

#include <QList>

namespace vantor {

namespace {

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool isLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool allDigits(QStringView text) {
    for (const QChar c : text) {
        if (!isDigit(c))
            return false;
    }
    return !text.isEmpty();
}

// A decimal number from 0 to `max` without a sign or a leading zero: resolvers read "010" as
// octal, so such a number would not name the address it seems to.
bool isPlainNumber(QStringView text, int max) {
    if (!allDigits(text) || text.size() > 5 || (text.size() > 1 && text.front() == u'0'))
        return false;
    return text.toInt() <= max;
}

bool isDottedIpv4(const QList<QStringView>& labels) {
    if (labels.size() != 4)
        return false;
    for (const QStringView label : labels) {
        if (!isPlainNumber(label, 255))
            return false;
    }
    return true;
}

bool isDnsLabel(QStringView label) {
    if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
        return false;
    for (const QChar c : label) {
        if (!isLetter(c) && !isDigit(c) && c != u'-')
            return false;
    }
    return true;
}

bool isHost(QStringView host) {
    if (host.isEmpty() || host.size() > 253)
        return false;
    const QList<QStringView> labels = host.split(u'.');
    if (isDottedIpv4(labels))
        return true;
    for (const QStringView label : labels) {
        if (!isDnsLabel(label))
            return false;
    }
    // An all-digit last label would make the name read as a (short-form) IPv4 address.
    return !allDigits(labels.back());
}

} // namespace

bool isNodeAddress(QStringView text) {
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        return isHost(text);
    const QStringView port = text.mid(colon + 1);
    return isHost(text.left(colon)) && isPlainNumber(port, 65535) && port.toInt() >= 1;
}

} // namespace vantor
