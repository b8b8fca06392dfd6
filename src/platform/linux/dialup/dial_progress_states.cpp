/*
 * Expands one engine step into the finer states a dial reports; it keeps no memory of earlier
 * steps, so a repeated step yields its states again.
 */
#include "platform/linux/dialup/dial_progress_states.h"

#include "support/dialup_port.h"

namespace vantor {

std::vector<int> rasConnStatesFor(tunnel::DialProgress progress) {
    using tunnel::DialProgress;
    // There is no default case, so compilers can warn about a step added without one; the empty
    // list at the end covers values outside the enumerators.
    switch (progress) {
    case DialProgress::Idle:
        return {};
    case DialProgress::Connecting:
        return {ras::RASCS_OpenPort, ras::RASCS_PortOpened, ras::RASCS_ConnectDevice};
    case DialProgress::CarrierUp:
        return {ras::RASCS_DeviceConnected, ras::RASCS_AllDevicesConnected};
    case DialProgress::Authenticating:
        return {ras::RASCS_Authenticate};
    case DialProgress::Authenticated:
        return {ras::RASCS_Authenticated};
    case DialProgress::Connected:
        return {ras::RASCS_Projected, ras::RASCS_Connected};
    case DialProgress::Disconnected:
    case DialProgress::Failed:
        return {ras::RASCS_Disconnected};
    }
    return {};
}

} // namespace vantor
