/*
 * Joins the phonebook, the credential store and an optional dial engine behind one port. Entry and
 * credential calls work on the two files, while calls taking a connection handle pass to the
 * engine or return a fixed answer when there is none. A dial reads the entry, combines it with the
 * caller's parameters into a DialRequest and gives that to the engine. It does not look up stored
 * credentials: a caller who wants them fetches them with getCredentials and passes them in.
 */
#include "platform/linux/dialup/linux_dialup.h"

#include "platform/linux/dialup/dial_auth_options.h"
#include "platform/linux/dialup/dial_engine.h"
#include "platform/linux/dialup/dialup_log.h"
#include "platform/linux/secrets/key_file_protector.h"
#include "support/dialup_errors.h"
#include "support/password_protector.h"

#include <utility>

namespace vantor {

// The protector must not be null: the credential store keeps a reference to it. Members are built
// in declaration order and destroyed in reverse, so m_protector has to stay declared before
// m_credentials.
LinuxDialup::LinuxDialup(const QString& phonebookPath, std::unique_ptr<PasswordProtector> protector,
                         std::unique_ptr<DialEngine> engine)
    : m_protector(std::move(protector)), m_engine(std::move(engine)), m_phonebook(phonebookPath),
      m_credentials(DialCredentialStore::pathBeside(phonebookPath), *m_protector) {}

// Defined here because the header only forward-declares PasswordProtector, and destroying the
// unique_ptr needs the complete type.
LinuxDialup::~LinuxDialup() = default;

int LinuxDialup::setEntryProperties(const QString& entryName, const DialEntry& entry) {
    return m_phonebook.writeEntry(entryName, entry);
}

int LinuxDialup::getEntryProperties(const QString& entryName, DialEntry& entry) {
    return m_phonebook.readEntry(entryName, entry);
}

int LinuxDialup::validateEntryName(const QString& entryName) {
    return m_phonebook.validateEntryName(entryName);
}

int LinuxDialup::deleteEntry(const QString& entryName) {
    const int result = m_phonebook.deleteEntry(entryName);
    // EntryNotFound also clears credentials, which catches leftovers of an entry that vanished
    // from the phonebook some other way. After other errors the entry may still exist, so its
    // credentials stay. The result reports the phonebook step alone.
    if (result == dialup_error::Success || result == dialup_error::EntryNotFound)
        m_credentials.remove(entryName); // an entry's credentials never outlive it
    return result;
}

int LinuxDialup::setCredentials(const QString& entryName, const DialCredentials& credentials,
                                bool clearPassword) {
    // Refusing unknown names keeps the credential file from gaining sections that belong to no
    // entry.
    if (!m_phonebook.contains(entryName))
        return dialup_error::EntryNotFound;
    return m_credentials.set(entryName, credentials, clearPassword);
}

int LinuxDialup::getCredentials(const QString& entryName, DialCredentials& credentials) {
    // Cleared before the check, so a caller that gets EntryNotFound is not left with values from
    // an earlier call.
    credentials = DialCredentials{};
    if (!m_phonebook.contains(entryName))
        return dialup_error::EntryNotFound;
    return m_credentials.get(entryName, credentials);
}

int LinuxDialup::dial(const DialParams& params, DialNotifier notifier, DialHandle& handle) {
    // Every return before the engine is called leaves the handle at 0.
    handle = 0;
    DialEntry entry;
    if (const int result = m_phonebook.readEntry(params.entryName, entry); result != 0)
        return result;
    DialRequest request;
    request.entryName = params.entryName;
    // A number given for this dial overrides the one saved in the entry, without changing the
    // entry.
    request.server = params.phoneNumber.isEmpty() ? entry.localPhoneNumber : params.phoneNumber;
    request.vpnStrategy = entry.vpnStrategy;
    request.encryptionType = entry.encryptionType;
    request.defaultRouteThroughLink = entry.options & ras::RASEO_RemoteDefaultGateway;
    request.authProtocols = authSetFromEntryOptions(entry.options);
    request.userName = params.userName;
    request.password = params.password;
    request.domain = params.domain;
    request.deviceType = entry.deviceType;
    request.deviceName = entry.deviceName;
    // Checked before the engine, so an entry that asks only for unsupported protocols, such as
    // EAP, gets this error whether or not an engine exists.
    if (request.authProtocols.empty())
        return dialup_error::NoCommonAuthProtocol;
    if (!m_engine) {
        qCWarning(lcDialup).noquote()
            << "cannot dial the entry" << params.entryName << ": no dial engine is available";
        return dialup_error::NoTunDevice;
    }
    return m_engine->dial(request, std::move(notifier), handle);
}

int LinuxDialup::hangUp(DialHandle handle) {
    // Handles come only from the engine, so without one no handle can be valid. The other handle
    // queries answer the same way.
    return m_engine ? m_engine->hangUp(handle) : dialup_error::InvalidHandle;
}

int LinuxDialup::getConnectStatus(DialHandle handle, DialConnectStatus& status) {
    return m_engine ? m_engine->connectStatus(handle, status) : dialup_error::InvalidHandle;
}

int LinuxDialup::enumConnections(QList<DialConnection>& connections) {
    // The caller's list is replaced, not extended; having no engine reads as having no
    // connections, not as an error.
    connections = m_engine ? m_engine->connections() : QList<DialConnection>{};
    return dialup_error::Success;
}

int LinuxDialup::getConnectionStatistics(DialHandle handle, DialStatistics& statistics) {
    return m_engine ? m_engine->statistics(handle, statistics) : dialup_error::InvalidHandle;
}

int LinuxDialup::getIpProjection(DialHandle handle, DialIpProjection& projection) {
    return m_engine ? m_engine->ipProjection(handle, projection) : dialup_error::InvalidHandle;
}

void LinuxDialup::setTunnelDns(const QStringList& servers) {
    // Without an engine the servers are dropped, not remembered.
    if (m_engine)
        m_engine->setTunnelDns(servers);
}

int LinuxDialup::setGuard(const DialGuard& guard) {
    // Fails without an engine, as the caller must not believe a guard is in place; clearGuard
    // succeeds then, because there is nothing to clear.
    return m_engine ? m_engine->setGuard(guard) : dialup_error::NoTunDevice;
}

int LinuxDialup::clearGuard() {
    return m_engine ? m_engine->clearGuard() : dialup_error::Success;
}

QString LinuxDialup::errorString(int code) const {
    // The network service's refusal reads with its reason: without it the user cannot act on it.
    if (code == dialup_error::NetworkServiceRefused && m_engine)
        return dialupErrorText(code, m_engine->refusalReason());
    return dialupErrorText(code);
}

std::unique_ptr<LinuxDialup> makeLinuxDialup(const QString& phonebookDir,
                                             std::unique_ptr<DialEngine> engine) {
    return std::make_unique<LinuxDialup>(PhonebookFile::pathFor(phonebookDir),
                                         std::make_unique<KeyFileProtector>(), std::move(engine));
}

std::unique_ptr<LinuxDialup> makeTunnelLinuxDialup(const QString& phonebookDir,
                                                   const QString& keyDirectory,
                                                   TunnelDialOptions options) {
    // An empty directory selects the default constructor and is not passed on as a path.
    auto protector = keyDirectory.isEmpty() ? std::make_unique<KeyFileProtector>()
                                            : std::make_unique<KeyFileProtector>(keyDirectory);
    // This layer always has an engine, so the fixed answers for a missing one do not arise.
    return std::make_unique<LinuxDialup>(PhonebookFile::pathFor(phonebookDir), std::move(protector),
                                         std::make_unique<TunnelDialEngine>(std::move(options)));
}

} // namespace vantor
