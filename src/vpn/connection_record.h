#pragma once

#include "support/dialup_port.h"

#include <QDateTime>
#include <QPersistentModelIndex>
#include <QString>

namespace vantor {

// Where the dial credentials of the current connection came from: the account's own, or issued
// by the service for the line (only then are status reports and account checks sent).
enum class CredentialSource { OwnAccount, ServiceIssued };

// The state of the current dial, one for the whole run. The connection subsystem owns it; the
// others that read or set one of its flags are handed a reference.
struct ConnectionRecord {
    DialHandle handle = 0; // of the last started dial; 0 for none
    QString entryName;     // the temporary phonebook entry of the last connect
    QString connectionId;  // sent as `uniqueid` with the status reports
    QString serverAddress; // decoded address of the line being dialed
    CredentialSource credentialSource = CredentialSource::OwnAccount;
    QDateTime dialStartTime;    // online time and the statistics line count from it
    bool connected = false;     // the link reached the connected state; cleared by the idle layout
    bool routesApplied = false; // the planned routes were added and must go when the link does
    QPersistentModelIndex rotationBase; // the line focused when the last connect began
};

} // namespace vantor
