// Stand-ins for the desktop's services on a private session bus, one per run, chosen by the first
// argument: "portal" (xdg-desktop-portal's GlobalShortcuts and the host-app registry), "watcher"
// (a StatusNotifierWatcher, the tray host's side), "notifications" (a notification server).
// Each prints "ready" once it owns its name, then one line per call it gets; commands on its
// standard input make it act: "activate" (portal: the shortcut fires; watcher: the item is
// clicked).
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QDBusConnection bus() {
    return QDBusConnection::sessionBus();
}

// ":1.42" as the portal writes it in object paths.
QString pathPart(const QString& uniqueName) {
    QString part = uniqueName;
    return part.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
}

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

class Portal : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (member == QLatin1String("Get")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
        } else if (member == QLatin1String("Register")) {
            say(QStringLiteral("Register ") + args.value(0).toString());
            connection.send(message.createReply());
        } else if (member == QLatin1String("CreateSession")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(0));
            const QString sender = pathPart(message.service());
            m_session = portalPath + QStringLiteral("/session/") + sender + QLatin1Char('/') +
                        options.value(QStringLiteral("session_handle_token")).toString();
            say(QStringLiteral("CreateSession"));
            respond(message, connection, options, {{QStringLiteral("session_handle"), m_session}});
        } else if (member == QLatin1String("BindShortcuts")) {
            const QString session = args.value(0).value<QDBusObjectPath>().path();
            const QDBusArgument list = args.value(1).value<QDBusArgument>();
            QStringList bound;
            list.beginArray();
            while (!list.atEnd()) {
                QString id;
                QVariantMap properties;
                list.beginStructure();
                list >> id >> properties;
                list.endStructure();
                bound << id + QLatin1Char(' ') +
                             properties.value(QStringLiteral("preferred_trigger")).toString();
            }
            list.endArray();
            say(QStringLiteral("BindShortcuts ") + (session == m_session ? "" : "(other) ") +
                bound.join(QLatin1Char(',')));
            respond(message, connection, qdbus_cast<QVariantMap>(args.value(3)), {});
        } else if (member == QLatin1String("Close")) {
            say(QStringLiteral("Close") + (message.path() == m_session ? "" : " (other)"));
            if (message.path() == m_session)
                m_session.clear();
            connection.send(message.createReply());
        } else {
            return false;
        }
        return true;
    }

    void activate() {
        if (m_session.isEmpty()) {
            say(QStringLiteral("no session to activate"));
            return;
        }
        QDBusMessage signal = QDBusMessage::createSignal(
            portalPath, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
            QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(m_session)) << QStringLiteral("change-line")
               << qulonglong(1) << QVariantMap();
        bus().send(signal);
        say(QStringLiteral("activated"));
    }

private:
    // The reply names the request; its Response follows.
    static void respond(const QDBusMessage& message, const QDBusConnection& connection,
                        const QVariantMap& options, const QVariantMap& results) {
        const QString request = portalPath + QStringLiteral("/request/") +
                                pathPart(message.service()) + QLatin1Char('/') +
                                options.value(QStringLiteral("handle_token")).toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << uint(0) << results;
        connection.send(response);
    }

    QString m_session;
};

class Notifications : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> args = message.arguments();
        if (message.member() == QLatin1String("Notify")) {
            say(QStringLiteral("Notify %1|%2|%3")
                    .arg(args.value(3).toString(), args.value(4).toString(),
                         QString::number(args.value(7).toInt())));
            connection.send(message.createReply(uint(++m_id)));
        } else if (message.member() == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(QStringList{QStringLiteral("body")}));
        } else {
            return false;
        }
        return true;
    }

private:
    uint m_id = 0;
};

// Reads the registered item's icon and title, at its registration and at each NewIcon.
class ItemReader : public QObject {
    Q_OBJECT
public:
    QString item;

public Q_SLOTS:
    void read() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            item, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        call << QStringLiteral("org.kde.StatusNotifierItem");
        auto* watch = new QDBusPendingCallWatcher(bus().asyncCall(call), this);
        connect(watch, &QDBusPendingCallWatcher::finished, this, [watch] {
            watch->deleteLater();
            const QDBusMessage reply = watch->reply();
            const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().value(0));
            say(QStringLiteral("item %1 %2")
                    .arg(properties.value(QStringLiteral("IconName")).toString(),
                         properties.value(QStringLiteral("Title")).toString()));
        });
    }
};

// The watcher records the items and reads each one's icon and title, again on NewIcon.
class Watcher : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (member == QLatin1String("RegisterStatusNotifierItem")) {
            QString service = message.arguments().value(0).toString();
            m_item = service.startsWith(QLatin1Char('/')) ? message.service() : service;
            say(QStringLiteral("RegisterStatusNotifierItem ") +
                (service.startsWith(QLatin1String("org.kde.StatusNotifierItem-")) ? "named"
                                                                                  : "other"));
            connection.send(message.createReply());
            bus().connect(m_item, QStringLiteral("/StatusNotifierItem"),
                          QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("NewIcon"),
                          &m_reader, SLOT(read()));
            m_reader.item = m_item;
            m_reader.read();
        } else if (member == QLatin1String("Get") || member == QLatin1String("GetAll")) {
            // IsStatusNotifierHostRegistered and the rest: a host is there.
            if (member == QLatin1String("Get"))
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(true))));
            else
                connection.send(message.createReply(
                    QVariantMap{{QStringLiteral("IsStatusNotifierHostRegistered"), true},
                                {QStringLiteral("ProtocolVersion"), 0}}));
        } else if (member == QLatin1String("RegisterStatusNotifierHost")) {
            connection.send(message.createReply());
        } else {
            return false;
        }
        return true;
    }

    void activate() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            m_item, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        call << 0 << 0;
        bus().send(call);
        say(QStringLiteral("activated"));
    }

private:
    QString m_item;
    ItemReader m_reader;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString role = app.arguments().value(1);
    QDBusConnection connection = bus();
    if (!connection.isConnected()) {
        say(QStringLiteral("no bus"));
        return 1;
    }
    Portal portal;
    Notifications notifications;
    Watcher watcher;
    std::function<void()> activate = [] {};
    bool ok = false;
    if (role == QLatin1String("portal")) {
        ok = connection.registerVirtualObject(portalPath, &portal, QDBusConnection::SubPath) &&
             connection.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
        activate = [&portal] { portal.activate(); };
    } else if (role == QLatin1String("notifications")) {
        ok = connection.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"),
                                              &notifications) &&
             connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
    } else if (role == QLatin1String("watcher")) {
        ok = connection.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher) &&
             connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        activate = [&watcher] { watcher.activate(); };
    }
    if (!ok) {
        say(QStringLiteral("cannot serve ") + role);
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        if (QByteArray(line, int(n)).trimmed() == "activate")
            activate();
    });
    say(QStringLiteral("ready"));
    return app.exec();
}

#include "helper_desktop_bus.moc"
