/*
 * Works out which authentication a faulty gateway offers, and queues delayed datagrams in sending
 * order.
 */
#include "tunnel/gateway/gateway_faults.h"

#include <algorithm>

namespace vantor::tunnel {

AuthSet offeredAuth(const AuthSet& required, const GatewayFaults& faults) {
    if (!faults.onlyAuth || *faults.onlyAuth == AuthProtocol::None)
        return required;
    // Replaces `required` rather than filtering it, so the named protocol need not be in it.
    AuthSet only;
    only.pap = *faults.onlyAuth == AuthProtocol::Pap;
    only.chapMd5 = *faults.onlyAuth == AuthProtocol::ChapMd5;
    only.msChapV2 = *faults.onlyAuth == AuthProtocol::MsChapV2;
    return only;
}

void DelayedDatagrams::push(TimePoint due, const UdpAddress& to, Bytes datagram) {
    // A delay shortened meanwhile must not let a later datagram overtake an earlier one.
    if (!queue_.empty())
        due = std::max(due, queue_.back().due);
    // With the last entry due at 500 ms, one due at 300 ms waits until 500.
    queue_.push_back({due, to, std::move(datagram)});
}

Deadline DelayedDatagrams::nextDeadline() const {
    if (queue_.empty())
        return std::nullopt;
    // The front is the earliest, since push() never lets due times decrease.
    return queue_.front().due;
}

} // namespace vantor::tunnel
