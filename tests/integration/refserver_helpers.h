/*
 * Builds requests for the reference service and turns its replies into plain values that tests can
 * compare. Form fields go out percent-encoded through postForm, while reply text comes back in GBK
 * and has to pass through fromGbk before it is parsed. The catalogue and line-answer readers work
 * on that decoded text and take their separators and keys from the ProtocolSettings. No state is
 * kept here: testSettings reads the server's configuration file again on each call.
 */
#pragma once

// Small helpers shared by the tests of the reference service.

#include "platform/linux/text/iconv_ansi_codec.h"
#include "service/base64_text.h"
#include "service/derived_keys.h"
#include "service/line_decoding.h"
#include "support/refserver_process.h"
#include "support/settings.h"
#include "support/split.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTest>
#include <QUrl>

// The settings the server was started with.
inline vantor::Settings testSettings() {
    const vantor::SettingsResult result = vantor::loadSettingsFile(refServerConfig());
    // qFatal ends the whole test process, so the dereference below is reached only with settings
    // present.
    if (!result.settings)
        qFatal("no settings for the tests: %s", qPrintable(result.error));
    return *result.settings;
}

// Text as the service's code page puts it on the wire.
inline QByteArray gbk(const QString& text) {
    return vantor::IconvAnsiCodec(QStringLiteral("GBK")).encode(text);
}

inline QString fromGbk(const QByteArray& bytes) {
    return vantor::IconvAnsiCodec(QStringLiteral("GBK")).decode(bytes);
}

// A form body with every value percent-encoded from UTF-8, "+", "&", "=" and "%" included.
inline QByteArray formBody(const QList<QPair<QString, QString>>& fields) {
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        // Only the value is encoded; the name goes in as it stands, so it must already be fit for
        // a form. A value "a b&c" becomes "a%20b%26c".
        body += name.toLatin1() + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

inline HttpResult postForm(const RefServerProcess& server, const QString& script,
                           const QList<QPair<QString, QString>>& fields, int port = 8006) {
    return httpExchange("POST", server.serviceUrl(script, port), formBody(fields));
}

// An empty suffix gives usercheckqz06.php. Only the decoded body is returned, so a caller can't
// see the HTTP status here.
inline QString signInReply(const RefServerProcess& server, const QString& user,
                           const QString& password, const QString& suffix = {}) {
    return fromGbk(
        postForm(server, QStringLiteral("usercheckqz06%1.php").arg(suffix),
                 {{QStringLiteral("UserID"), user}, {QStringLiteral("Upassword"), password}})
            .body);
}

// One catalogue entry; address is already decoded, the other fields are trimmed or split text.
struct CatalogueLine {
    QString area;
    QString name;
    QString address;
    QString onlineRate;
    QString mark;
};

// The catalogue as the client reads it: INI sections and keys, values by the five-way split.
inline QList<CatalogueLine> readCatalogue(const QString& text,
                                          const vantor::ProtocolSettings& protocol) {
    QList<CatalogueLine> lines;
    QString area;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            area = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        // The first "=" ends the name, so later ones stay in the value. Entries before a named
        // section are dropped, as are those under an empty "[]".
        const qsizetype equals = line.indexOf(u'=');
        if (area.isEmpty() || equals < 0)
            continue;
        // For "n=x,r,b,m" the address is decoded from x, the rate is r and the mark is m; the
        // third piece, b, is not used.
        const QStringList value = vantor::splitPieces(line.mid(equals + 1).trimmed(), ",", 5);
        lines.append({area, line.left(equals).trimmed(),
                      vantor::decodeLineAddress(value[0], protocol), value[1], value[3]});
    }
    return lines;
}

// The kind is "own", "issued" or "user" and tells which form of answer supplied the credentials.
struct DialCredentials {
    QString kind;
    QString user;
    QString password;
};

// A line-details answer as the client reads it.
inline DialCredentials readLineAnswer(const QString& answer, const QString& user,
                                      const QString& password,
                                      const vantor::ProtocolSettings& protocol) {
    if (answer == protocol.ownAccountMarker)
        return {QStringLiteral("own"), user, password};
    // The order of the cases matters: a non-empty second piece here means issued credentials, and
    // only without one is the user separator tried.
    const QStringList issued = vantor::splitPieces(answer, protocol.credentialSeparator, 5);
    if (!issued[1].isEmpty())
        return {QStringLiteral("issued"), vantor::base64Decode(vantor::base64Decode(issued[0])),
                vantor::decodeCredential(issued[1], protocol)};
    // Here the answer names only the user, Base64-encoded twice, and the caller's password is
    // kept.
    const QStringList named = vantor::splitPieces(answer, protocol.userSeparator, 5);
    return {QStringLiteral("user"), vantor::base64Decode(vantor::base64Decode(named[1])), password};
}

inline QString checkCodeOf(const QString& user, const QString& password,
                           const vantor::ProtocolSettings& protocol) {
    // The check keys derive from the sign-in keys, so both steps must use the same protocol
    // settings.
    const vantor::SignInKeys keys = vantor::deriveSignInKeys(user, password, protocol);
    const vantor::CheckKeys check =
        vantor::deriveCheckKeys(keys.nameKey, keys.passwordKey, protocol);
    return vantor::checkCode(check.firstKey, check.secondKey, protocol);
}

inline QString catalogueTokenOf(const QString& user, const QString& password) {
    return vantor::deriveSignInKeys(user, password, testSettings().protocol).catalogueToken;
}

// The catalogue body as sent, for a token and a user put into the query as they are.
inline QByteArray fetchCatalogue(const RefServerProcess& server, const QString& script,
                                 const QString& token, const QString& user) {
    // Nothing is percent-encoded, so a test can send malformed values; a caller wanting a valid
    // query encodes them first.
    const QString query = QStringLiteral("?viewstr=%1&&viewuser=%2").arg(token, user);
    return httpExchange("GET", server.serviceUrl(script + query)).body;
}

// Adds an account through the control API; fails the test when that is refused.
inline void addAccount(const RefServerProcess& server, const QJsonObject& account) {
    int status = 0;
    server.control("POST", QStringLiteral("/accounts"), account, &status);
    // On a mismatch QCOMPARE records the failure and returns from this helper only; the calling
    // test function runs on.
    QCOMPARE(status, 200);
}
