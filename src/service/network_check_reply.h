#pragma once

#include <QString>

namespace vantor {

// The reply of the network check: "public-bypass|version-mode|node|download|flag".
struct NetworkCheckReply {
    QString publicAddress; // shown as the local IP and reported as `userpeerip`
    QString bypassAddress; // routed through the local gateway
    QString version;       // announced client version
    QString updateMode;    // "3": the update is mandatory
    QString node;          // host or host:port; empty when the field is in no such form
    QString downloadAddress;
    QString rotationFlag; // "2" shows the rotation groups of the settings window
};

// Cuts the reply into its five fields by the five-way split (empty pieces before a "|" are
// dropped, so later fields move forward), fields 1 and 2 again at "-". A download address inside
// "(" and ")" loses the brackets. Missing fields are empty, and so is a node that is not in the
// form host or host:port (see isNodeAddress).
NetworkCheckReply parseNetworkCheckReply(const QString& reply);

} // namespace vantor
