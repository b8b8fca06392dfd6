#include "catalogue_text.h"

#include "service/base64_text.h"
#include "service/line_encoding.h"

#include <QRandomGenerator>

namespace vantor::refserver {

namespace {

const QString crlf = QStringLiteral("\r\n");

QString lineValue(const LineRecord& line, const ProtocolSettings& protocol) {
    // The client drops empty pieces before a comma, so only the last field may be empty: an
    // empty mark number therefore ends the value instead of standing before the fifth field.
    QString value = encodeLineAddress(line.address, protocol) + u',' + line.onlineRate + u',' +
                    QString::number(line.id) + u',' + line.mark;
    if (!line.mark.isEmpty())
        value += QStringLiteral(",0");
    return value;
}

} // namespace

QString catalogueText(const std::vector<AreaRecord>& areas, const std::vector<LineRecord>& lines,
                      Language language, const ProtocolSettings& protocol) {
    const bool english = language == Language::English;
    QString text;
    for (const AreaRecord& area : areas) {
        text += u'[' + (english && !area.nameEn.isEmpty() ? area.nameEn : area.name) + u']' + crlf;
        for (const LineRecord& line : lines) {
            if (line.areaId != area.id)
                continue;
            const QString& name = english && !line.nameEn.isEmpty() ? line.nameEn : line.name;
            text += name + u'=' + lineValue(line, protocol) + crlf;
        }
        text += crlf;
    }
    return text;
}

QString lineDetailsAnswer(const LineRecord& line, const QString& accountName,
                          const ProtocolSettings& protocol) {
    QString dialUser = line.dialUser;
    dialUser.replace(QStringLiteral("{user}"), accountName);
    switch (line.answer) {
    case LineAnswer::OwnAccount:
        break;
    case LineAnswer::IssuedCredentials:
        return encodeDialUser(dialUser) + protocol.credentialSeparator +
               encodeCredential(line.dialPassword, protocol, QRandomGenerator::global());
    case LineAnswer::DialUser:
        // The client drops an empty first piece, so the first piece is never empty.
        return base64Encode(line.address) + protocol.userSeparator + encodeDialUser(dialUser);
    }
    return protocol.ownAccountMarker;
}

} // namespace vantor::refserver
