#pragma once

// A caller and a server of one carrier joined by in-memory wires and brought up with real
// messages, so a target can feed its bytes to a call that is already up (data messages, GRE)
// instead of spending the fuzzer's effort on the handshake. The random source is fixed, so the
// tunnel, session and call ids are the same on every run and the corpus can carry them.
#include "fuzz/fuzz_support.h"
#include "tunnel/l2tp/l2tp_tunnel.h"
#include "tunnel/ppp/ppp_link.h"
#include "tunnel/pptp/pptp_call.h"

#include <deque>

namespace vantor::fuzz {

struct L2tpPair {
    std::deque<tunnel::Bytes> toServer;
    std::deque<tunnel::Bytes> toCaller;
    tunnel::L2tpTunnel caller;
    tunnel::L2tpTunnel server;
    SteppedClock clock;

    static tunnel::L2tpTunnelConfig config(bool server) {
        tunnel::L2tpTunnelConfig config;
        config.server = server;
        config.random = fixedRandom();
        return config;
    }

    L2tpPair()
        : caller(config(false), [this](const tunnel::Bytes& d) { toServer.push_back(d); }),
          server(config(true), [this](const tunnel::Bytes& d) { toCaller.push_back(d); }) {
        caller.start(clock.now);
        for (int round = 0; round < 20 && !(caller.isUp() && server.isUp()); ++round)
            exchange();
        exchange(); // the last acknowledgements
    }

    void exchange() {
        while (!toServer.empty() || !toCaller.empty()) {
            if (!toServer.empty()) {
                const tunnel::Bytes datagram = std::move(toServer.front());
                toServer.pop_front();
                server.receive(clock.now, datagram);
            }
            if (!toCaller.empty()) {
                const tunnel::Bytes datagram = std::move(toCaller.front());
                toCaller.pop_front();
                caller.receive(clock.now, datagram);
            }
        }
    }
};

struct PptpPair {
    std::deque<tunnel::Bytes> toServer;
    std::deque<tunnel::Bytes> toCaller;
    std::deque<tunnel::Bytes> greToServer;
    std::deque<tunnel::Bytes> greToCaller;
    tunnel::PptpCall caller;
    tunnel::PptpCall server;
    SteppedClock clock;

    static tunnel::PptpCallConfig config(bool server) {
        tunnel::PptpCallConfig config;
        config.control.server = server;
        config.control.random = fixedRandom();
        return config;
    }

    PptpPair()
        : caller(
              config(false), [this](const tunnel::Bytes& b) { toServer.push_back(b); },
              [this](const tunnel::Bytes& b) { greToServer.push_back(b); }),
          server(
              config(true), [this](const tunnel::Bytes& b) { toCaller.push_back(b); },
              [this](const tunnel::Bytes& b) { greToCaller.push_back(b); }) {
        server.start(clock.now);
        server.tcpConnected(clock.now);
        caller.start(clock.now);
        caller.tcpConnected(clock.now);
        for (int round = 0; round < 20 && !(caller.isUp() && server.isUp()); ++round) {
            while (!toServer.empty() || !toCaller.empty()) {
                if (!toServer.empty()) {
                    const tunnel::Bytes bytes = std::move(toServer.front());
                    toServer.pop_front();
                    server.receiveControl(clock.now, bytes);
                }
                if (!toCaller.empty()) {
                    const tunnel::Bytes bytes = std::move(toCaller.front());
                    toCaller.pop_front();
                    caller.receiveControl(clock.now, bytes);
                }
            }
        }
    }
};

// The PPP side of either role, as the dialer and the line gateway configure it: every
// authentication protocol, MPPE optional, addresses and DNS from the server.
inline tunnel::PppLinkConfig pppConfig(bool server, tunnel::EncryptionPolicy encryption) {
    using namespace tunnel;
    PppLinkConfig config;
    config.lcp.random = fixedRandom();
    config.random = fixedRandom();
    config.ccp.policy = encryption;
    if (server) {
        config.lcp.requiredAuth = {true, true, true};
        config.ipcp.ownAddress = 0x0a090001;
        config.ipcp.assignAddress = 0x0a090002;
        config.ipcp.primaryDns = 0x0a090035;
        config.lookup = [](std::string_view name) -> std::optional<StoredCredential> {
            if (name != "alice")
                return std::nullopt;
            StoredCredential stored;
            stored.clearPassword = "right";
            return stored;
        };
        config.hostName = "gateway";
    } else {
        config.lcp.acceptedAuth = {true, true, true};
        config.ipcp.requestDns = true;
        config.credentials = Credentials("alice", "right");
    }
    return config;
}

} // namespace vantor::fuzz
