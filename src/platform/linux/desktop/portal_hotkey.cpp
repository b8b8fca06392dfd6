/*
 * Turns one key into a desktop shortcut by a chain of D-Bus calls, each continued from the answer
 * to the one before. create() probes the portal with blocking calls; from then on everything is
 * asynchronous. registerHotkey() sends CreateSession, requestAnswered() stores the session handle
 * and calls bindShortcut(), and the answer to that comes back to requestAnswered() as well. The
 * pending request paths in m_sessionRequest and m_bindRequest tell the answers apart, so clearing
 * them abandons whatever is under way. activated() then lets through presses that belong to
 * m_session.
 */
#include "platform/linux/desktop/portal_hotkey.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QMetaObject>

namespace vantor {

namespace {

Q_LOGGING_CATEGORY(lcPortal, "vantor.hotkey.portal")

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString registryInterface = QStringLiteral("org.freedesktop.host.portal.Registry");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// A blocking call at start-up must not hold the program up for long when the portal is slow to
// start; the usual answer takes milliseconds.
constexpr int probeTimeoutMs = 3000;

// One entry of BindShortcuts' a(sa{sv}).
struct Shortcut {
    QString id;
    QVariantMap properties;
};

// Qt derives the D-Bus signature from what is streamed here, so id before properties inside one
// structure is what makes (sa{sv}).
QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Nothing here reads a Shortcut back, but qDBusRegisterMetaType needs both operators.
const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

} // namespace vantor

// The macro has to stand at global scope and before the code that puts a Shortcut into a QVariant,
// hence the break between the two namespace blocks.
Q_DECLARE_METATYPE(vantor::Shortcut)

namespace vantor {

std::unique_ptr<PortalHotkey> PortalHotkey::create(const QDBusConnection& bus,
                                                   const QString& appId) {
    if (!bus.isConnected())
        return nullptr;
    // Goes out before the probe, so that the program is known by its id when the portal is first
    // used. A failure is logged and otherwise ignored. This call and the probe wait up to 3000 ms
    // each, so create() can block for about six seconds.
    QDBusMessage registration = QDBusMessage::createMethodCall(
        portalService, portalPath, registryInterface, QStringLiteral("Register"));
    registration << appId << QVariantMap();
    const QDBusMessage registered = bus.call(registration, QDBus::Block, probeTimeoutMs);
    if (registered.type() == QDBusMessage::ErrorMessage)
        qCDebug(lcPortal) << "no host registration:" << registered.errorMessage();

    // The version's value is not used: that the property can be read at all shows the interface is
    // there. A timeout counts as no portal too.
    QDBusMessage probe = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    probe << shortcutsInterface << QStringLiteral("version");
    const QDBusMessage version = bus.call(probe, QDBus::Block, probeTimeoutMs);
    if (version.type() != QDBusMessage::ReplyMessage) {
        qCDebug(lcPortal) << "no GlobalShortcuts portal:" << version.errorMessage();
        return nullptr;
    }
    return std::unique_ptr<PortalHotkey>(new PortalHotkey(bus));
}

// The types must be registered before bindShortcut() marshals its list. Activated is subscribed to
// once for the object's life, not per session, which is why activated() compares the session
// handle.
PortalHotkey::PortalHotkey(const QDBusConnection& bus) : m_bus(bus) {
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                  SLOT(activated(QDBusMessage)));
}

PortalHotkey::~PortalHotkey() {
    closeSession();
}

QString PortalHotkey::preferredTrigger(quint16 virtualKey) {
    if (virtualKey == VirtualKey::Home)
        return QStringLiteral("Home");
    if (virtualKey == VirtualKey::End)
        return QStringLiteral("End");
    return virtualKeyName(virtualKey);
}

// Works out the request's object path before the call is made, so that its Response can be watched
// in time. With the sender ":1.42" and the token "vantor_bind2" it ends in
// "/request/1_42/vantor_bind2".
QString PortalHotkey::requestPath(const QString& token) const {
    // The portal names a request after the caller's unique name: ":1.42" becomes "1_42".
    QString sender = m_bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

void PortalHotkey::request(const QString& method, const QList<QVariant>& arguments,
                           const QString& token) {
    // Subscribed before the call is sent: a Response that came in between would otherwise be lost.
    m_bus.connect(portalService, requestPath(token), requestInterface, QStringLiteral("Response"),
                  this, SLOT(requestAnswered(QDBusMessage)));
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, method);
    call.setArguments(arguments);
    // The answer that matters comes as Response; an error here ends the attempt.
    m_bus.callWithCallback(call, this, SLOT(requestAnswered(QDBusMessage)),
                           SLOT(requestFailed(QDBusError)));
}

// True means that the request was sent; a later refusal by the portal is only logged. One key is
// held at a time, so a second registration replaces the first whatever its id.
bool PortalHotkey::registerHotkey(int id, quint16 virtualKey) {
    const QString trigger = preferredTrigger(virtualKey);
    if (trigger.isEmpty())
        return false;
    // Must come before the new state is set, since it also clears the pending request paths; a
    // late answer to the previous attempt then matches nothing.
    closeSession();
    m_id = id;
    m_trigger = trigger;
    m_wanted = true;
    // Sessions and binds draw on one counter, so no token of this object repeats: the first
    // registration uses "vantor_session1" and its bind "vantor_bind2".
    const QString number = QString::number(++m_requests);
    const QString token = QStringLiteral("vantor_session") + number;
    m_sessionRequest = requestPath(token);
    request(
        QStringLiteral("CreateSession"),
        {QVariantMap{{QStringLiteral("handle_token"), token},
                     {QStringLiteral("session_handle_token"), QStringLiteral("vantor") + number}}},
        token);
    return true;
}

// Refuses an id other than the current one, and a second release of the same id, because m_wanted
// is false by then.
bool PortalHotkey::unregisterHotkey(int id) {
    if (!m_wanted || id != m_id)
        return false;
    m_wanted = false;
    closeSession();
    return true;
}

// Ends both an attempt under way and an open session. Close is sent without waiting for a reply;
// with m_session empty, activated() drops presses still arriving from the old session.
void PortalHotkey::closeSession() {
    m_sessionRequest.clear();
    m_bindRequest.clear();
    if (m_session.isEmpty())
        return;
    m_bus.send(QDBusMessage::createMethodCall(portalService, m_session, sessionInterface,
                                              QStringLiteral("Close")));
    m_session.clear();
}

// Needs m_session to be set, so it is called from the answer to CreateSession and nowhere else.
void PortalHotkey::bindShortcut() {
    const QString token = QStringLiteral("vantor_bind") + QString::number(++m_requests);
    m_bindRequest = requestPath(token);
    const QList<Shortcut> shortcuts{
        {QLatin1String(shortcutId),
         {{QStringLiteral("description"), QStringLiteral("Change to the next line")},
          {QStringLiteral("preferred_trigger"), m_trigger}}}};
    // The handle goes as an object path, not a string, because the argument types form the
    // signature the portal matches the call against.
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts),
             QString(), QVariantMap{{QStringLiteral("handle_token"), token}}},
            token);
}

// An error reply to the call itself. m_wanted stays set, so unregisterHotkey() with this id still
// returns true.
void PortalHotkey::requestFailed(const QDBusError& error) {
    qCWarning(lcPortal) << "the portal refused:" << error.message();
}

// Runs for the method replies and the Response signals of both requests. A Response holds a code,
// 0 for success, and a result map.
void PortalHotkey::requestAnswered(const QDBusMessage& message) {
    // The reply to the call itself only names the request; its Response carries the outcome.
    if (message.type() != QDBusMessage::SignalMessage || message.arguments().size() < 2)
        return;
    // A request answers once, so its subscription is dropped here, even when the answer is one
    // nobody waits for any more.
    m_bus.disconnect(portalService, message.path(), requestInterface, QStringLiteral("Response"),
                     this, SLOT(requestAnswered(QDBusMessage)));
    const uint response = message.arguments().at(0).toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(message.arguments().at(1));
    if (message.path() == m_sessionRequest) {
        m_sessionRequest.clear();
        if (response != 0 || !m_wanted) {
            qCWarning(lcPortal) << "no shortcut session (response" << response << ")";
            return;
        }
        // Accepts the handle as an object path or as a plain string, whichever type the portal put
        // in the map.
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        m_session = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                         : handle.toString();
        if (m_session.isEmpty())
            return;
        bindShortcut();
    } else if (message.path() == m_bindRequest) {
        m_bindRequest.clear();
        if (response != 0)
            qCWarning(lcPortal) << "the shortcut was not bound (response" << response << ")";
        else
            qCDebug(lcPortal) << "change-line shortcut bound";
    }
}

// The signal's first argument is the session and its second the shortcut's id. The size check has
// to come before both are read.
void PortalHotkey::activated(const QDBusMessage& signal) {
    const QList<QVariant> arguments = signal.arguments();
    if (!m_wanted || m_session.isEmpty() || arguments.size() < 2)
        return;
    // Presses from another session or of another shortcut are dropped. The id is then copied into
    // the queued call, so a registration made in the meantime does not change which id this press
    // reports.
    if (arguments.at(0).value<QDBusObjectPath>().path() != m_session ||
        arguments.at(1).toString() != QLatin1String(shortcutId))
        return;
    // Queued, as a key press is: the receiver may open windows and run nested loops.
    QMetaObject::invokeMethod(
        this, [this, id = m_id] { Q_EMIT pressed(id); }, Qt::QueuedConnection);
}

} // namespace vantor
