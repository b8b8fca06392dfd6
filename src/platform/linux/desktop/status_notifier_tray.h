#pragma once

#include "support/desktop_tray.h"

#include <QDBusConnection>
#include <QString>
#include <memory>

class QDBusServiceWatcher;

namespace vantor {

class StatusNotifierItemAdaptor;

// The desktop tray over the session bus: balloons through org.freedesktop.Notifications, and a
// StatusNotifierItem registered with org.kde.StatusNotifierWatcher whenever that watcher
// (re)appears while the item is to be shown. The item has no exported menu: a host asks for it with
// ContextMenu, which becomes itemMenuRequested().
class StatusNotifierTray : public DesktopTray {
    Q_OBJECT

public:
    explicit StatusNotifierTray(const QDBusConnection& bus, QObject* parent = nullptr);
    ~StatusNotifierTray() override;

    bool notify(const QString& title, const QString& text, int timeoutMs) override;
    void showItem(bool shown) override;
    bool itemShown() const override { return m_shown; }
    bool itemInTray() const override;
    void setItemIcon(const QString& iconName) override;
    void setItemHint(const QString& hint) override;

    // What the item's properties answer.
    QString iconName() const { return m_iconName; }
    QString hint() const { return m_hint; }
    void activate() { Q_EMIT itemActivated(); }
    void contextMenu(const QPoint& place) { Q_EMIT itemMenuRequested(place); }

private:
    void watcherAppeared();
    void registerItem();
    void signalItem(const char* name);

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher;
    StatusNotifierItemAdaptor* m_adaptor;
    QString m_serviceName;
    QString m_iconName;
    QString m_hint;
    bool m_shown = false;
    bool m_exported = false;
};

// The tray over the session bus when there is one; nullptr otherwise.
std::unique_ptr<DesktopTray> makeDesktopTray();

} // namespace vantor
