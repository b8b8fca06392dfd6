#pragma once

// The account and settings windows over real parts: the service requests aimed at a reference
// service, OpenCC for Traditional Chinese. Only the message boxes and the URL opener record
// instead of acting.

#include "platform/linux/text/iconv_ansi_codec.h"
#include "platform/linux/text/opencc_traditional.h"
#include "service/service_requests.h"
#include "support/language.h"
#include "support/recording_message_boxes.h"
#include "support/refserver_process.h"
#include "windows/account_window.h"
#include "windows/url_opener.h"

#include <QJsonArray>
#include <QMap>
#include <QStringList>

// Records the addresses the windows ask to open; refuses what the real opener refuses.
class OpenedAddresses : public vantor::UrlOpener {
public:
    bool open(const QString& address) override {
        opened << address;
        return vantor::isWebAddress(address);
    }
    QStringList opened;
};

// One request of the account service as its log holds it, with the form fields decoded.
struct LoggedPost {
    int port = 0;
    QString path;
    QStringList names; // in the order sent
    QMap<QString, QString> fields;
};

inline QList<LoggedPost> loggedPosts(const RefServerProcess& server) {
    QList<LoggedPost> posts;
    const QJsonArray entries =
        server.control("GET", QStringLiteral("/log")).value(QStringLiteral("entries")).toArray();
    for (const QJsonValue& v : entries) {
        const QJsonObject o = v.toObject();
        LoggedPost post{o.value(QStringLiteral("port")).toInt(),
                        o.value(QStringLiteral("path")).toString(),
                        {},
                        {}};
        if (!post.path.startsWith(QLatin1String("/sysadmin/")))
            continue;
        const QByteArray body =
            QByteArray::fromBase64(o.value(QStringLiteral("body")).toString().toLatin1());
        for (const QByteArray& pair : body.split('&')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq <= 0)
                continue;
            const QString name = QString::fromUtf8(pair.left(eq));
            post.names << name;
            post.fields.insert(name, QUrl::fromPercentEncoding(pair.mid(eq + 1)));
        }
        posts << post;
    }
    return posts;
}

inline vantor::ServiceHosts hostsOf(const RefServerProcess& server) {
    const QString a = server.address();
    return {a, a, a, a, a};
}

struct AccountWindowsFixture {
    explicit AccountWindowsFixture(
        const RefServerProcess& server,
        const QString& cardPage = QStringLiteral("http://127.0.0.1:8006/qzclient/card.htm"))
        : service(hostsOf(server), language, codec), context{language, title,  messages,
                                                             service,  opener, cardPage} {}

    vantor::OpenccTraditional converter;
    vantor::Language language{converter};
    QString title = QStringLiteral("Vantor v6.0");
    vantor::IconvAnsiCodec codec{QStringLiteral("GBK")};
    vantor::ServiceRequests service;
    RecordingMessageBoxes messages;
    OpenedAddresses opener;
    vantor::AccountWindowContext context;

    QStringList texts() const {
        QStringList shown;
        for (const ShownMessageBox& box : messages.shown)
            shown << box.text;
        return shown;
    }
};
