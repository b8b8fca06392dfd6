/*
 * Publishes a tray item on the session bus and sends balloons to the notification server. m_shown
 * is what the caller asked for and m_exported what is really on the bus; they differ when
 * publishing failed. showItem() and watcherAppeared() both lead to registerItem(), which publishes
 * the item if need be and announces it to the watcher. Changes of icon or hint are stored first
 * and then signalled, since a host answers the signal by reading the property.
 */
#include "platform/linux/desktop/status_notifier_tray.h"

#include "platform/linux/desktop/status_notifier_item_adaptor.h"
#include "platform/linux/system/session_bus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>
#include <QStringList>

namespace vantor {

namespace {

Q_LOGGING_CATEGORY(lcTray, "vantor.tray")

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

// For process 4321 the item's bus name becomes "org.kde.StatusNotifierItem-4321-vantor".
StatusNotifierTray::StatusNotifierTray(const QDBusConnection& bus, QObject* parent)
    : DesktopTray(parent), m_bus(bus),
      m_watcher(new QDBusServiceWatcher(watcherService, m_bus,
                                        QDBusServiceWatcher::WatchForRegistration, this)),
      m_adaptor(new StatusNotifierItemAdaptor(this)),
      // Not the toolkit's own "-<pid>-<n>" names, so that both may exist side by side.
      m_serviceName(QStringLiteral("org.kde.StatusNotifierItem-%1-vantor")
                        .arg(QCoreApplication::applicationPid())) {
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this,
            &StatusNotifierTray::watcherAppeared);
}

StatusNotifierTray::~StatusNotifierTray() {
    showItem(false);
}

// True means the message was sent, not that a balloon was seen: the server's reply is not waited
// for.
bool StatusNotifierTray::notify(const QString& title, const QString& text, int timeoutMs) {
    QDBusConnectionInterface* bus = m_bus.interface();
    if (!bus)
        return false;
    // Notification servers are often started by the bus on the first call.
    if (!bus->isServiceRegistered(notificationsService) &&
        !bus->activatableServiceNames().value().contains(notificationsService))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        notificationsService, notificationsPath, notificationsService, QStringLiteral("Notify"));
    // Order and types must match the signature of Notify, hence uint(0) rather than a plain 0. As
    // the id to replace, it makes each call a new balloon.
    call << QStringLiteral("Vantor") << uint(0) << QStringLiteral("dialog-information") << title
         << text << QStringList() << QVariantMap() << timeoutMs;
    m_bus.send(call);
    return true;
}

void StatusNotifierTray::showItem(bool shown) {
    if (shown == m_shown)
        return;
    m_shown = shown;
    if (shown) {
        registerItem();
        return;
    }
    // After a failed publication there is nothing to withdraw, as registerItem() cleaned up after
    // itself.
    if (m_exported) {
        m_bus.unregisterObject(itemPath);
        m_bus.unregisterService(m_serviceName);
        m_exported = false;
    }
}

void StatusNotifierTray::setItemIcon(const QString& iconName) {
    if (iconName == m_iconName)
        return;
    m_iconName = iconName;
    signalItem("NewIcon");
}

void StatusNotifierTray::setItemHint(const QString& hint) {
    if (hint == m_hint)
        return;
    m_hint = hint;
    signalItem("NewTitle");
    signalItem("NewToolTip");
}

void StatusNotifierTray::signalItem(const char* name) {
    if (m_exported)
        m_bus.send(QDBusMessage::createSignal(itemPath, itemInterface, QLatin1String(name)));
}

// Asks the bus whether the watcher's name has an owner; the watcher itself is not asked about the
// item.
bool StatusNotifierTray::itemInTray() const {
    QDBusConnectionInterface* bus = m_bus.interface();
    return m_exported && bus && bus->isServiceRegistered(watcherService).value();
}

void StatusNotifierTray::watcherAppeared() {
    qCDebug(lcTray) << "a tray host appeared";
    // Taken before the signal, because a receiver that shows a hidden item has registered it
    // already and a second call would repeat that. The later look at m_shown covers a receiver
    // that hides it.
    const bool wasShown = m_shown;
    // The receiver may show the item now, which registers it with the new host.
    Q_EMIT hostAppeared();
    if (wasShown && m_shown)
        registerItem();
}

// Publishes once but announces each time, since a restarted watcher knows nothing of earlier
// items. The object comes before the name, so whoever sees the name appear finds the object there.
void StatusNotifierTray::registerItem() {
    if (!m_exported) {
        if (!m_bus.registerObject(itemPath, this, QDBusConnection::ExportAdaptors) ||
            !m_bus.registerService(m_serviceName)) {
            qCWarning(lcTray) << "cannot publish the tray item:" << m_bus.lastError().message();
            // The object may have been registered before the name was refused. With m_exported
            // still false, a later call tries both again.
            m_bus.unregisterObject(itemPath);
            return;
        }
        m_exported = true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService, watcherPath, watcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    m_bus.send(call);
}

// Gives nullptr when no session bus is configured or the connection to it fails.
std::unique_ptr<DesktopTray> makeDesktopTray() {
    if (!sessionBusConfigured())
        return nullptr;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    return std::make_unique<StatusNotifierTray>(bus);
}

} // namespace vantor
