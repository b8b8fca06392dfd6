/*
 * Keeps the password in the secret service and gives the caller only a reference to it. protect
 * stores under the account attribute and returns the version prefix plus the account; unprotect
 * cuts the account out again and looks it up with the same schema. Both check the account and the
 * session bus before making one blocking libsecret call under a deadline. serviceAnswers needs no
 * instance, so it can be asked before one is built.
 */
#include "platform/linux/secrets/secret_service_protector.h"

#include "platform/linux/secrets/gio_deadline.h"
#include "platform/linux/secrets/secrets_log.h"
#include "platform/linux/system/session_bus.h"

#include <QRegularExpression>
#include <libsecret/secret.h>

namespace vantor {

namespace {

const QString VersionPrefix = QStringLiteral("vantor-secret:v1:");

// Built on the first call and kept for the life of the process, so storing and lookup match on the
// same schema.
const SecretSchema* schema() {
    static SecretSchema* const s =
        secret_schema_new("org.vantor.Password", SECRET_SCHEMA_NONE, "account",
                          SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return s;
}

// Applied to the account read back from a stored value too, not just to the configured one; an
// empty account does not match.
bool validAccount(const QString& account) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return allowed.match(account).hasMatch();
}

// Logs and clears a GLib error; its message never contains the secret.
void report(const char* what, GError*& error) {
    if (error)
        qCWarning(lcSecrets) << what << "failed:" << error->message;
    g_clear_error(&error);
}

} // namespace

SecretServiceProtector::SecretServiceProtector(const QString& account,
                                               std::chrono::milliseconds timeout)
    : m_account(account), m_timeout(timeout) {}

QString SecretServiceProtector::protect(const QString& plain) {
    if (!validAccount(m_account) || !sessionBusConfigured())
        return {};
    const QByteArray account = m_account.toUtf8();
    QByteArray utf8 = plain.toUtf8();
    GError* error = nullptr;
    GioDeadline deadline(m_timeout);
    const bool stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, "Vantor password", utf8.constData(),
        deadline.cancellable(), &error, "account", account.constData(), nullptr);
    // The synchronous call has returned, so the buffer is no longer needed; clearing it any
    // earlier would store zeros.
    utf8.fill('\0');
    report("storing the password in the secret service", error);
    return stored ? VersionPrefix + m_account : QString();
}

QString SecretServiceProtector::unprotect(const QString& stored) {
    if (!stored.startsWith(Prefix))
        return stored;
    // For "vantor-secret:v1:vantorpub" this skips 17 characters and leaves "vantorpub". A value
    // starting "vantor-secret:v2:" passes the first test but is rejected by the next one.
    const QString account = stored.mid(VersionPrefix.size());
    if (!stored.startsWith(VersionPrefix) || !validAccount(account) || !sessionBusConfigured())
        return {};
    GError* error = nullptr;
    GioDeadline deadline(m_timeout);
    gchar* secret = secret_password_lookup_nonpageable_sync(
        schema(), deadline.cancellable(), &error, "account", account.toUtf8().constData(), nullptr);
    report("reading the password from the secret service", error);
    // Null without an error means that no item matches the account.
    if (!secret)
        return {};
    const QString plain = QString::fromUtf8(secret);
    secret_password_free(secret);
    return plain;
}

bool SecretServiceProtector::serviceAnswers(std::chrono::milliseconds timeout) {
    if (!sessionBusConfigured())
        return false;
    GError* error = nullptr;
    GDBusConnection* bus = nullptr;
    {
        GioDeadline deadline(timeout);
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error);
    }
    // GLib requires a null error pointer on entry, and the ping below uses the same one.
    g_clear_error(&error);
    if (!bus)
        return false;
    // No auto-start: a service that is merely installed is not asked to start here.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer",
        "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<int>(timeout.count()), nullptr, &error);
    g_clear_error(&error);
    g_object_unref(bus);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

} // namespace vantor
