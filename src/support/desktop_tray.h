#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

namespace vantor {

// Port: the desktop's own services for what the toolkit's tray icon cannot reach: a
// notification service for balloons where no tray shows them, and a StatusNotifierItem of the
// program's own for a tray host that appeared after start (the toolkit looks for one only once).
class DesktopTray : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DesktopTray() override = default;

    // A notification with the title and text that closes after `timeoutMs`; false when the
    // desktop has no notification service.
    virtual bool notify(const QString& title, const QString& text, int timeoutMs) = 0;

    // The item of this layer: shown or taken away, with the icon of the theme named and the hint.
    virtual void showItem(bool shown) = 0;
    virtual bool itemShown() const = 0;
    // Whether a tray host holds the item now.
    virtual bool itemInTray() const = 0;
    virtual void setItemIcon(const QString& iconName) = 0;
    virtual void setItemHint(const QString& hint) = 0;

Q_SIGNALS:
    // A tray host (a StatusNotifierWatcher) came up on the bus after the start.
    void hostAppeared();
    // The item was clicked, or its menu asked for at this place on the screen.
    void itemActivated();
    void itemMenuRequested(const QPoint& place);
};

} // namespace vantor
