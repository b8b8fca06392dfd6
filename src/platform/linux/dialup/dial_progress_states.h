#pragma once

#include "tunnel/ppp/dial_session.h"

#include <vector>

namespace vantor {

// The connection states (ras::RASCS_*) a dial notifies, in order, when the engine reaches a step:
// setting up the carrier gives OpenPort, PortOpened and ConnectDevice; the carrier up
// DeviceConnected and AllDevicesConnected; authentication Authenticate, and its success
// Authenticated; a link that carries IPv4 Projected (IPCP is done), then Connected. A dial that
// fails and a link that goes down end in Disconnected; Idle notifies nothing.
std::vector<int> rasConnStatesFor(tunnel::DialProgress progress);

} // namespace vantor
