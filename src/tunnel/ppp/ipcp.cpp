/*
 * Negotiates the IPv4 address of each end and the DNS servers. Our side starts from the configured
 * values, lets the peer's Naks and Rejects change what the next request holds, and records the
 * result once a request is acknowledged. The peer's requests are judged against the configuration,
 * and its address is recorded only with an Ack. Throughout, the address 0 stands for none.
 */
#include "tunnel/ppp/ipcp.h"

namespace vantor::tunnel {

IpcpHandler::IpcpHandler(IpcpConfig config) : config_(config) {
    resetNegotiation();
}

void IpcpHandler::resetNegotiation() {
    // A drawn address survives the reset, as drawn_ and config_ are left alone, so a renegotiation
    // offers the peer the same one.
    agreement_ = {};
    // If this is 0, the request asks the peer to assign an address through a Nak.
    requestedAddress_ = config_.ownAddress;
    requestAddress_ = true;
    requestPrimaryDns_ = config_.requestDns;
    requestSecondaryDns_ = config_.requestDns;
    requestedPrimaryDns_ = 0;
    requestedSecondaryDns_ = 0;
}

// With DNS wanted, the first request carries 0 for both servers; the peer's Nak supplies the
// values that the next request repeats.
PppOptions IpcpHandler::buildRequest() {
    PppOptions request;
    if (requestAddress_)
        request.push_back(makeOptionU32(ipcp::IpAddress, requestedAddress_));
    if (requestPrimaryDns_)
        request.push_back(makeOptionU32(ipcp::PrimaryDns, requestedPrimaryDns_));
    if (requestSecondaryDns_)
        request.push_back(makeOptionU32(ipcp::SecondaryDns, requestedSecondaryDns_));
    return request;
}

// Sorts the options into rejects and naks first and then gives a single verdict for the whole
// request.
RequestVerdict IpcpHandler::judgeRequest(const PppOptions& request, bool mayNak) {
    PppOptions rejects;
    PppOptions naks;
    PppOptions nakedAsReceived;
    bool addressUnacceptable = false;
    Ipv4 peerAddress = 0;
    // An option with the value we insist on is acknowledged; another value is Nak'ed with ours.
    const auto insist = [&](const PppOption& option, Ipv4 value, Ipv4 wanted) {
        if (value != wanted) {
            naks.push_back(makeOptionU32(option.type, wanted));
            // The option is also kept as it came, because a Reject must return the peer's own
            // value, not ours.
            nakedAsReceived.push_back(option);
            return false;
        }
        return true;
    };
    for (const PppOption& option : request) {
        const auto value = optionU32(option);
        switch (option.type) {
        case ipcp::IpAddress:
            // An address is drawn only when the peer sends a readable address option, and only
            // once: the flag is set first, so a draw that yields 0 is not repeated.
            if (value && config_.assignAddress == 0 && config_.drawAddress && !drawn_) {
                drawn_ = true;
                config_.assignAddress = config_.drawAddress();
            }
            if (!value) {
                rejects.push_back(option);
            } else if (config_.assignAddress != 0) {
                if (insist(option, *value, config_.assignAddress))
                    peerAddress = *value;
                else
                    addressUnacceptable = true;
            } else if (*value == 0) {
                // The peer wants an address from us and we have none to give.
                rejects.push_back(option);
            } else {
                // With nothing to assign, the peer may keep any address of its own other than 0.
                peerAddress = *value;
            }
            break;
        case ipcp::PrimaryDns:
        case ipcp::SecondaryDns: {
            const Ipv4 ours =
                option.type == ipcp::PrimaryDns ? config_.primaryDns : config_.secondaryDns;
            if (!value || ours == 0)
                rejects.push_back(option);
            else
                insist(option, *value, ours);
            break;
        }
        default:
            rejects.push_back(option);
            break;
        }
    }
    // Rejects go first and alone. A request with an unknown option and a wrong address gets only
    // the Reject; the address is Nak'ed when the peer asks again without that option.
    if (!rejects.empty())
        return {RequestVerdict::Reject, rejects};
    if (!naks.empty()) {
        // Once Naks are used up, a disputed address ends the negotiation, while a dispute over DNS
        // alone is settled by rejecting those options.
        if (mayNak)
            return {RequestVerdict::Nak, naks};
        if (addressUnacceptable)
            return {RequestVerdict::GiveUp, {}};
        return {RequestVerdict::Reject, nakedAsReceived};
    }
    // Stays 0 if the peer sent no address option.
    agreement_.peerAddress = peerAddress;
    return {RequestVerdict::Ack, {}};
}

bool IpcpHandler::requestAcked(const PppOptions& request) {
    // The starting value for a request whose address option was dropped after a Reject; an
    // acknowledged address replaces it below.
    agreement_.ownAddress = config_.ownAddress;
    for (const PppOption& option : request) {
        const Ipv4 value = optionU32(option).value_or(0);
        switch (option.type) {
        case ipcp::IpAddress:
            agreement_.ownAddress = value;
            break;
        case ipcp::PrimaryDns:
            agreement_.primaryDns = value;
            break;
        case ipcp::SecondaryDns:
            agreement_.secondaryDns = value;
            break;
        default:
            break;
        }
    }
    // A link without an address of our own carries nothing.
    return agreement_.ownAddress != 0;
}

bool IpcpHandler::requestNaked(const PppOptions& suggestions) {
    for (const PppOption& option : suggestions) {
        const auto value = optionU32(option);
        if (!value)
            continue;
        switch (option.type) {
        case ipcp::IpAddress:
            // A suggested 0 would undo the address already asked for, so it is ignored, as are
            // suggestions for options no longer requested.
            if (requestAddress_ && *value != 0)
                requestedAddress_ = *value;
            break;
        case ipcp::PrimaryDns:
            if (requestPrimaryDns_)
                requestedPrimaryDns_ = *value;
            break;
        case ipcp::SecondaryDns:
            if (requestSecondaryDns_)
                requestedSecondaryDns_ = *value;
            break;
        default:
            break;
        }
    }
    return true;
}

bool IpcpHandler::requestRejected(const PppOptions& rejected) {
    for (const PppOption& option : rejected) {
        switch (option.type) {
        case ipcp::IpAddress:
            // Without the option we can only go on with an address configured beforehand.
            if (config_.ownAddress == 0)
                return false;
            requestAddress_ = false;
            break;
        case ipcp::PrimaryDns:
            // Losing a DNS option is harmless: it is left out of the next request and the
            // negotiation goes on.
            requestPrimaryDns_ = false;
            break;
        case ipcp::SecondaryDns:
            requestSecondaryDns_ = false;
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace vantor::tunnel
