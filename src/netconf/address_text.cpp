/*
 * Converts IPv4 addresses and hardware addresses between raw values and text. The raw form keeps
 * the first octet in the lowest byte, and both directions here rely on that order. The padded text
 * goes into the table lines and the strict dotted check guards planned destinations, while parsing
 * accepts the padded text as well as the plain one.
 */
#include "netconf/address_text.h"

#include <QStringList>
#include <optional>

namespace vantor {

QString addressToText(Ipv4Raw address) {
    QString text;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0)
            text += u'.';
        text += QStringLiteral("%1").arg((address >> (8 * octet)) & 0xFF, 3);
    }
    return text;
}

namespace {

// A decimal number with optional leading spaces and sign; std::nullopt for anything else
// (trailing blanks included).
std::optional<qint64> readDecimal(const QString& piece) {
    // Leading spaces are skipped because addressToText pads each octet to three characters.
    qsizetype start = 0;
    while (start < piece.size() && piece.at(start) == u' ')
        ++start;
    const QString rest = piece.mid(start);
    // toLongLong itself ignores trailing white space, so a piece such as "10 " has to be refused
    // here.
    if (rest.isEmpty() || rest.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const qint64 number = rest.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return number;
}

} // namespace

Ipv4Raw textToAddress(const QString& text) {
    const QStringList cut = text.split(u'.');
    Ipv4Raw value = 0;
    for (int i = 0; i < 4; ++i) {
        const QString piece = i < cut.size() ? cut.at(i) : QString();
        const std::optional<qint64> number = readDecimal(piece);
        if (!number) {
            value = 0;
            continue;
        }
        // Only the low eight bits of a number count, so 256 becomes 0 and -1 becomes 255.
        value = (value >> 8) | (Ipv4Raw(std::uint64_t(*number) & 0xFF) << 24);
    }
    return value;
}

bool isDottedQuad(const QString& text) {
    const QStringList pieces = text.split(u'.');
    if (pieces.size() != 4)
        return false;
    for (const QString& piece : pieces) {
        // The length limit also keeps the toInt below from overflowing.
        if (piece.isEmpty() || piece.size() > 3)
            return false;
        for (const QChar c : piece)
            if (c < u'0' || c > u'9')
                return false;
        if (piece.toInt() > 255)
            return false;
    }
    return true;
}

QString hardwareAddressText(const QByteArray& address) {
    if (address.isEmpty())
        return QStringLiteral("00-00-00-00-00-00");
    QStringList pairs;
    for (qsizetype i = 0; i < address.size() && i < 8; ++i)
        pairs << QStringLiteral("%1").arg(quint8(address.at(i)), 2, 16, QLatin1Char('0')).toUpper();
    return pairs.join(u'-');
}

QString plainAddressText(Ipv4Raw address) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 24) & 0xFF);
}

} // namespace vantor
