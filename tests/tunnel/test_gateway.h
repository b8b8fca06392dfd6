#pragma once

// A line gateway for the dial tests: on a loopback address, any free port, a pool of four
// callers from .10 of a 10.x.0.0 net with the gateway at .1, and one user, "dialtest" with the
// password "pw1234" (its NT hash, and the clear password for CHAP-MD5).

#include "tunnel/crypto/mschap_v2.h"
#include "tunnel/gateway/line_gateway.h"
#include "tunnel/l2tp/l2tp_avp.h"
#include "tunnel/l2tp/l2tp_header.h"
#include "tunnel_test_util.h"

#include <QtGlobal>
#include <chrono>
#include <memory>
#include <optional>

namespace tunneltest {

// The L2TP control message a datagram carries; nothing for data messages and ZLBs.
inline std::optional<std::uint16_t> controlMessageType(vantor::tunnel::ByteView datagram) {
    const auto packet = vantor::tunnel::decodeL2tp(datagram);
    if (!packet || !packet->header.control || packet->payload.empty())
        return std::nullopt;
    const auto message = vantor::tunnel::decodeAvpMessage(packet->payload);
    if (!message)
        return std::nullopt;
    return message->messageType();
}

inline const std::string DialUser = "dialtest";
inline const std::string DialPassword = "pw1234";

// The configuration on net 10.<net>.0.0/24; MS-CHAPv2 required unless the test says otherwise.
inline vantor::tunnel::GatewayConfig gatewayConfig(int net,
                                                   const std::string& address = "127.0.0.1") {
    using namespace vantor::tunnel;
    GatewayConfig config;
    config.address = address;
    config.port = 0;
    config.ownAddress = ip(10, net, 0, 1);
    config.poolFirst = ip(10, net, 0, 10);
    config.poolSize = 4;
    config.requiredAuth = {false, false, true};
    config.farewellLimit = std::chrono::seconds(1); // vanished callers are not waited for long
    config.lookup = [](std::string_view name) -> std::optional<StoredCredential> {
        if (name != DialUser)
            return std::nullopt;
        StoredCredential stored;
        stored.clearPassword = DialPassword;
        stored.ntHash = ntPasswordHash(DialPassword);
        return stored;
    };
    return config;
}

// The gateway started, or null with the reason in the test's log.
inline std::unique_ptr<vantor::tunnel::LineGateway>
startGateway(vantor::tunnel::GatewayConfig config) {
    auto gateway = std::make_unique<vantor::tunnel::LineGateway>(std::move(config));
    if (const std::string error = gateway->start(); !error.empty()) {
        qWarning("gateway: %s", error.c_str());
        return nullptr;
    }
    return gateway;
}

} // namespace tunneltest
