#pragma once

// A dial-up port whose outcomes the test decides: each dial keeps its notifier so the test can
// report states and error codes that no real peer produces, and every call is recorded.

#include "support/dialup_errors.h"
#include "support/dialup_port.h"

#include <QMap>
#include <QStringList>

namespace vantor::test {

class ScriptedDialup : public DialupPort {
public:
    // Results the next calls give.
    int setEntryResult = 0;
    int setCredentialsResult = 0;
    int dialResult = 0;
    // What a status query of the current dial reports (RASCONNSTATE), or fails with.
    int connectState = ras::RASCS_Connected;
    int connectError = 0; // the error code that comes with the state
    int connectStatusResult = 0;
    DialStatistics statistics;

    QMap<QString, DialEntry> entries;
    QMap<QString, DialCredentials> credentials;
    QList<DialParams> dials;
    QList<DialHandle> hangUps;
    QStringList deletedEntries;
    // Each guard set, in order, and each clear (as a guard without a server, killSwitch false,
    // recorded as "clear").
    QList<DialGuard> guards;
    int guardClears = 0;
    bool guardHeld = false;

    // Tells the last dial's notifier of a state (and an error code).
    void notify(int state, int error = 0) {
        if (m_notifier)
            m_notifier(m_handle, state, error);
    }

    int setEntryProperties(const QString& name, const DialEntry& entry) override {
        if (setEntryResult == 0)
            entries[name] = entry;
        return setEntryResult;
    }
    int getEntryProperties(const QString& name, DialEntry& entry) override {
        if (!entries.contains(name))
            return dialup_error::EntryNotFound;
        entry = entries[name];
        return 0;
    }
    int validateEntryName(const QString& name) override {
        if (name.isEmpty())
            return dialup_error::InvalidName;
        return entries.contains(name) ? dialup_error::AlreadyExists : 0;
    }
    int deleteEntry(const QString& name) override {
        deletedEntries << name;
        credentials.remove(name);
        return entries.remove(name) ? 0 : dialup_error::EntryNotFound;
    }
    int setCredentials(const QString& name, const DialCredentials& given, bool) override {
        if (setCredentialsResult == 0)
            credentials[name] = given;
        return setCredentialsResult;
    }
    int getCredentials(const QString& name, DialCredentials& out) override {
        if (!credentials.contains(name))
            return dialup_error::EntryNotFound;
        out = credentials[name];
        return 0;
    }
    int dial(const DialParams& params, DialNotifier notifier, DialHandle& handle) override {
        dials << params;
        if (dialResult != 0)
            return dialResult;
        m_notifier = std::move(notifier);
        m_handle = handle = ++m_lastHandle;
        m_hungUp = false;
        return 0;
    }
    int hangUp(DialHandle handle) override {
        hangUps << handle;
        if (handle == m_handle)
            m_hungUp = true;
        return 0;
    }
    int getConnectStatus(DialHandle handle, DialConnectStatus& status) override {
        if (handle != m_handle || connectStatusResult != 0)
            return connectStatusResult ? connectStatusResult : dialup_error::InvalidHandle;
        status.state = m_hungUp ? ras::RASCS_Disconnected : connectState;
        status.error = m_hungUp ? 0 : connectError;
        return 0;
    }
    int enumConnections(QList<DialConnection>& connections) override {
        connections.clear();
        return 0;
    }
    int getConnectionStatistics(DialHandle, DialStatistics& out) override {
        out = statistics;
        return 0;
    }
    int getIpProjection(DialHandle, DialIpProjection&) override { return 0; }
    int setGuard(const DialGuard& guard) override {
        guards << guard;
        guardHeld = true;
        return 0;
    }
    int clearGuard() override {
        ++guardClears;
        guardHeld = false;
        return 0;
    }
    QString errorString(int code) const override { return dialupErrorText(code); }

private:
    DialNotifier m_notifier;
    DialHandle m_handle = 0;
    DialHandle m_lastHandle = 0;
    bool m_hungUp = false;
};

} // namespace vantor::test
