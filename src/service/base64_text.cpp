#include "service/base64_text.h"

namespace vantor {

namespace {

int sextet(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'A' && u <= u'Z')
        return u - u'A';
    if (u >= u'a' && u <= u'z')
        return u - u'a' + 26;
    if (u >= u'0' && u <= u'9')
        return u - u'0' + 52;
    if (u == u'+')
        return 62;
    if (u == u'/')
        return 63;
    return 0;
}

void appendByte(QString& out, int value) {
    out.append(QChar(static_cast<char16_t>(value & 0xff)));
}

} // namespace

QString base64Decode(const QString& text) {
    qsizetype count = text.size();
    for (int dropped = 0; dropped < 2 && count > 0 && text.at(count - 1) == u'='; ++dropped)
        --count;

    QString out;
    out.reserve(count / 4 * 3 + 2);
    qsizetype at = 0;
    for (; at + 4 <= count; at += 4) {
        const int group = sextet(text.at(at)) << 18 | sextet(text.at(at + 1)) << 12 |
                          sextet(text.at(at + 2)) << 6 | sextet(text.at(at + 3));
        appendByte(out, group >> 16);
        appendByte(out, group >> 8);
        appendByte(out, group);
    }
    const qsizetype rest = count - at;
    if (rest >= 2)
        appendByte(out, sextet(text.at(at)) << 2 | sextet(text.at(at + 1)) >> 4);
    if (rest == 3)
        appendByte(out, sextet(text.at(at + 1)) << 4 | sextet(text.at(at + 2)) >> 2);
    return out;
}

QString base64Encode(const QString& latin1Text) {
    return QString::fromLatin1(latin1Text.toLatin1().toBase64());
}

} // namespace vantor
