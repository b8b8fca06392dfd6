#pragma once

#include "support/global_hotkey.h"

#include <QDBusConnection>
#include <QString>
#include <memory>

class QDBusError;
class QDBusMessage;

namespace vantor {

// The change-line key through the desktop portal's GlobalShortcuts interface, for sessions where
// no program may grab keys itself (Wayland). Registering asks the portal for a session and binds
// one shortcut in it with the key as the preferred trigger; the desktop may let the user pick
// another. Activated of that shortcut is a press of the key. Releasing closes the session. The
// portal answers each request later, on the event loop, so a registration succeeds as far as the
// request went out.
class PortalHotkey : public GlobalHotkey {
    Q_OBJECT

public:
    // The id of the one shortcut bound.
    static constexpr const char* shortcutId = "change-line";

    // nullptr when the bus has no portal offering GlobalShortcuts. Registers the program with the
    // portal's host registry first under `appId` (the desktop file's name), as portals that see
    // an unsandboxed caller ask for; older portals without that registry are fine too.
    static std::unique_ptr<PortalHotkey> create(const QDBusConnection& bus,
                                                const QString& appId = QStringLiteral("vantor"));
    ~PortalHotkey() override;
    PortalHotkey(const PortalHotkey&) = delete;
    PortalHotkey& operator=(const PortalHotkey&) = delete;

    bool registerHotkey(int id, quint16 virtualKey) override;
    bool unregisterHotkey(int id) override;

    // The trigger in the shortcut syntax of the portal ("F6", "Home", "End"); empty for a key
    // without one.
    static QString preferredTrigger(quint16 virtualKey);

private Q_SLOTS:
    void requestAnswered(const QDBusMessage& response);
    void requestFailed(const QDBusError& error);
    void activated(const QDBusMessage& signal);

private:
    explicit PortalHotkey(const QDBusConnection& bus);
    QString requestPath(const QString& token) const;
    // Sends a portal call that answers through a Request object, watching its Response first.
    void request(const QString& method, const QList<QVariant>& arguments, const QString& token);
    void bindShortcut();
    void closeSession();

    QDBusConnection m_bus;
    int m_requests = 0;
    int m_id = 0;
    QString m_trigger;
    bool m_wanted = false;    // a key is registered (the portal may not have bound it yet)
    QString m_sessionRequest; // the CreateSession request being answered
    QString m_bindRequest;    // the BindShortcuts request being answered
    QString m_session;        // the session handle once created
};

} // namespace vantor
