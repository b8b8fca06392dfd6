#include "log_masking.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace vantor::refserver {

namespace {

const QByteArray mask("***");

// Parts of a name that say the value is secret, matched anywhere in the lower-cased name, so
// "Upassword2", "mycardpass", "api_key" and "X-Auth-Token" are all caught.
constexpr const char* secretParts[] = {"pass", "pwd", "secret", "token", "key", "auth", "cookie"};

// Fields of the account service whose names do not say so but whose values open the account.
constexpr const char* secretNames[] = {"checkcode", "viewstr"};

QJsonValue maskJson(const QJsonValue& value) {
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue& item : value.toArray())
            array.append(maskJson(item));
        return array;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        *it =
            isSecretName(it.key().toUtf8()) ? QJsonValue(QString::fromLatin1(mask)) : maskJson(*it);
    }
    return object;
}

} // namespace

bool isSecretName(const QByteArray& name) {
    // A client may percent-encode a name or write "+" for a space; judge the name it means.
    QByteArray plain = name;
    plain.replace('+', ' ');
    const QByteArray lower = QUrl::fromPercentEncoding(plain).toLower().toUtf8();
    for (const char* part : secretParts) {
        if (lower.contains(part))
            return true;
    }
    for (const char* secret : secretNames) {
        if (lower.trimmed() == secret)
            return true;
    }
    return false;
}

QByteArray maskSecretFields(const QByteArray& fields) {
    QList<QByteArray> pairs = fields.split('&');
    for (QByteArray& pair : pairs) {
        const qsizetype eq = pair.indexOf('=');
        if (eq > 0 && isSecretName(pair.left(eq)))
            pair = pair.left(eq + 1) + mask;
    }
    return pairs.join('&');
}

QByteArray maskSecretBody(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError && json.isObject())
        return QJsonDocument(maskJson(json.object()).toObject()).toJson(QJsonDocument::Compact);
    if (error.error == QJsonParseError::NoError && json.isArray())
        return QJsonDocument(maskJson(json.array()).toArray()).toJson(QJsonDocument::Compact);
    return maskSecretFields(body);
}

QList<QPair<QByteArray, QByteArray>>
maskSecretHeaders(const QList<QPair<QByteArray, QByteArray>>& headers) {
    QList<QPair<QByteArray, QByteArray>> masked = headers;
    for (auto& [name, value] : masked) {
        if (isSecretName(name))
            value = mask;
    }
    return masked;
}

} // namespace vantor::refserver
