/*
 * Presents the tray object on D-Bus under the interface a tray host expects. It keeps no state of
 * its own: title and icon are read from StatusNotifierTray at each request, and the host's clicks
 * are handed back to it, to come out as its signals.
 */
#pragma once

#include "platform/linux/desktop/status_notifier_tray.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QPoint>
#include <QString>

namespace vantor {

// The org.kde.StatusNotifierItem object: what a tray host reads and calls.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierTray* tray)
        : QDBusAbstractAdaptor(tray), m_tray(tray) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("vantor"); }
    QString title() const { return m_tray->hint(); }
    QString status() const { return QStringLiteral("Active"); }
    QString iconName() const { return m_tray->iconName(); }
    // False tells the host that a plain click goes to Activate rather than opening a menu.
    bool itemIsMenu() const { return false; }
    // No exported menu: the host calls ContextMenu instead.
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }

public Q_SLOTS:
    void Activate(int, int) { m_tray->activate(); }
    // Part of the interface, so a host's call gets a normal reply though nothing happens.
    void SecondaryActivate(int, int) {}
    void ContextMenu(int x, int y) { m_tray->contextMenu(QPoint(x, y)); }
    void Scroll(int, const QString&) {}

Q_SIGNALS:
    // StatusNotifierTray::signalItem() sends NewTitle, NewIcon and NewToolTip as messages of its
    // own, not by emitting these.
    void NewTitle();
    void NewIcon();
    void NewStatus(const QString& status);
    void NewToolTip();

private:
    // Also the QObject parent, which deletes this adaptor.
    StatusNotifierTray* m_tray;
};

} // namespace vantor
