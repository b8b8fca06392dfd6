#pragma once

#include "platform/linux/dialup/dial_credential_store.h"
#include "platform/linux/dialup/dial_engine.h"
#include "platform/linux/dialup/phonebook_file.h"
#include "platform/linux/dialup/tunnel_dial_engine.h"
#include "support/dialup_port.h"

#include <memory>

namespace vantor {

class PasswordProtector;

// The dial-up port on Linux: the phonebook file, the protected credentials beside it, and a dial
// engine that connects. Without an engine every dial fails with dialup_error::NoTunDevice (the
// dial-up device is not available) and there are no connections.
//
// The protector must give a self-contained protected text for every value, since each entry has
// up to three: the key-file protector does; the secret-service one keeps a single value per
// account and so cannot hold them (see makeLinuxDialup).
class LinuxDialup : public DialupPort {
public:
    LinuxDialup(const QString& phonebookPath, std::unique_ptr<PasswordProtector> protector,
                std::unique_ptr<DialEngine> engine = nullptr);
    ~LinuxDialup() override;
    LinuxDialup(const LinuxDialup&) = delete;
    LinuxDialup& operator=(const LinuxDialup&) = delete;

    const PhonebookFile& phonebook() const { return m_phonebook; }
    const QString& credentialsPath() const { return m_credentials.path(); }

    int setEntryProperties(const QString& entryName, const DialEntry& entry) override;
    int getEntryProperties(const QString& entryName, DialEntry& entry) override;
    int validateEntryName(const QString& entryName) override;
    int deleteEntry(const QString& entryName) override;
    int setCredentials(const QString& entryName, const DialCredentials& credentials,
                       bool clearPassword) override;
    int getCredentials(const QString& entryName, DialCredentials& credentials) override;
    int dial(const DialParams& params, DialNotifier notifier, DialHandle& handle) override;
    int hangUp(DialHandle handle) override;
    int getConnectStatus(DialHandle handle, DialConnectStatus& status) override;
    int enumConnections(QList<DialConnection>& connections) override;
    int getConnectionStatistics(DialHandle handle, DialStatistics& statistics) override;
    int getIpProjection(DialHandle handle, DialIpProjection& projection) override;
    int setGuard(const DialGuard& guard) override;
    int clearGuard() override;
    QString errorString(int code) const override;

    // The VPN adapter's DNS servers for this dial and every later one (see DialEngine).
    void setTunnelDns(const QStringList& servers);

private:
    std::unique_ptr<PasswordProtector> m_protector;
    std::unique_ptr<DialEngine> m_engine;
    PhonebookFile m_phonebook;
    DialCredentialStore m_credentials;
};

// The dial-up layer of this user: the phonebook under phonebookDir (see PhonebookFile::pathFor),
// credentials protected by the per-user key file that also protects the remembered password
// when no secret service runs.
std::unique_ptr<LinuxDialup> makeLinuxDialup(const QString& phonebookDir,
                                             std::unique_ptr<DialEngine> engine = nullptr);

// The same layer dialing for real through the user-space L2TP engine, with its credentials
// protected by a key file in keyDirectory (a command-line dialer keeps it beside its own
// phonebook; an empty directory means the user's own key file).
std::unique_ptr<LinuxDialup> makeTunnelLinuxDialup(const QString& phonebookDir,
                                                   const QString& keyDirectory = {},
                                                   TunnelDialOptions options = {});

} // namespace vantor
