#include "vpn/dial_credentials.h"

#include "service/base64_text.h"
#include "service/line_decoding.h"
#include "support/split.h"

namespace vantor {

namespace {
constexpr int PiecesOfAnAnswer = 5;

QString twiceDecoded(const QString& piece) {
    return base64Decode(base64Decode(piece));
}
} // namespace

std::optional<DialLogin> accountLoginForMark(const QString& mark, const QString& account,
                                             const QString& password) {
    if (mark == QLatin1String("1"))
        return DialLogin{account, password, CredentialSource::OwnAccount};
    static const QStringList realmMarks = {"3", "4", "5", "6", "7"};
    if (realmMarks.contains(mark))
        return DialLogin{QStringLiteral("ravelmesh0") + mark + QLatin1Char('\\') + account,
                         password, CredentialSource::OwnAccount};
    return std::nullopt;
}

LineDetails readLineDetails(const QString& answer, const QString& account, const QString& password,
                            const ProtocolSettings& protocol) {
    LineDetails details;
    if (answer.isEmpty())
        return details;
    if (answer == protocol.ownAccountMarker) {
        details.verdict = LineDetails::Verdict::Login;
        details.login = {account, password, CredentialSource::OwnAccount};
        return details;
    }
    const QStringList issued = splitPieces(answer, protocol.credentialSeparator, PiecesOfAnAnswer);
    if (!issued.at(1).isEmpty()) {
        details.login = {twiceDecoded(issued.at(0)), decodeCredential(issued.at(1), protocol),
                         CredentialSource::ServiceIssued};
    } else {
        const QStringList named = splitPieces(answer, protocol.userSeparator, PiecesOfAnAnswer);
        details.login = {twiceDecoded(named.at(1)), password, CredentialSource::OwnAccount};
    }
    details.verdict = details.login.userName.isEmpty() ? LineDetails::Verdict::NoUserName
                                                       : LineDetails::Verdict::Login;
    return details;
}

} // namespace vantor
