#pragma once

// Many L2TP callers in one process, for the tests and the bench of a line gateway with many
// calls: each an L2tpTunnel and a DialSession on a UDP socket bound to an address of its own,
// all driven by one loop on the calling thread (one epoll set, the callers' timers looked at
// after each wake-up). No TUN: a caller that connects may ping a target through its PPP link
// and notes when the answer comes. The driver's own cost is not what these measure, so a
// walk over the callers per wake-up is fine here.

#include "tunnel/io/icmp_echo.h"
#include "tunnel/io/udp_socket.h"
#include "tunnel/l2tp/l2tp_tunnel.h"
#include "tunnel/ppp/dial_session.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <sys/epoll.h>
#include <unistd.h>
#include <vector>

namespace tunneltest {

struct SwarmConfig {
    // Caller i sends from firstSource + 256 * (i / 250) + i % 250: .1 to .250 of consecutive
    // /24 nets, so no caller is a network or broadcast address.
    vantor::tunnel::Ipv4 firstSource = 0;
    vantor::tunnel::UdpAddress gateway;
    vantor::tunnel::Ipv4 pingTarget = 0; // 0: no ping
    int dialling = 128;                  // callers dialling at once, at most
    std::string user;
    std::string password;
    // The callers' own LCP echo and L2TP HELLO interval.
    vantor::tunnel::Duration keepalive = std::chrono::seconds(60);
};

struct SwarmCaller {
    vantor::tunnel::Ipv4 source = 0;
    vantor::tunnel::UdpSocket socket;
    std::unique_ptr<vantor::tunnel::L2tpTunnel> tunnel;
    std::unique_ptr<vantor::tunnel::DialSession> session;
    vantor::tunnel::TimePoint started{};
    vantor::tunnel::TimePoint connectedAt{};
    vantor::tunnel::TimePoint answeredAt{};
    vantor::tunnel::TimePoint lastPing{};
    bool connected = false; // reached Connected at some time
    bool answered = false;  // its ping came back
    bool over = false;      // disconnected or failed
    bool silent = false;    // reads and sends nothing any more
    std::uint16_t sequence = 0;
};

class CallerSwarm {
public:
    static constexpr std::uint16_t PingId = 0x5ca1;

    CallerSwarm(SwarmConfig config, int callers)
        : config_(std::move(config)), callers_(static_cast<std::size_t>(callers)),
          epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
    ~CallerSwarm() { ::close(epoll_); }
    CallerSwarm(const CallerSwarm&) = delete;
    CallerSwarm& operator=(const CallerSwarm&) = delete;

    static vantor::tunnel::Ipv4 sourceOf(vantor::tunnel::Ipv4 first, std::size_t i) {
        return first + static_cast<vantor::tunnel::Ipv4>(256 * (i / 250) + i % 250);
    }

    // Binds every caller's socket; why one could not be bound, or empty.
    std::string prepare() {
        if (epoll_ < 0)
            return std::string("epoll: ") + std::strerror(errno);
        for (std::size_t i = 0; i < callers_.size(); ++i) {
            SwarmCaller& caller = callers_[i];
            caller.source = sourceOf(config_.firstSource, i);
            vantor::tunnel::UdpAddress local;
            local.address.sin_family = AF_INET;
            local.address.sin_addr.s_addr = htonl(caller.source);
            auto socket = vantor::tunnel::UdpSocket::bindTo(local);
            if (!socket)
                return "cannot bind " + local.text() + ": " + std::strerror(errno);
            caller.socket = std::move(*socket);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u32 = static_cast<std::uint32_t>(i);
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, caller.socket.fd(), &event) != 0)
                return std::string("epoll: ") + std::strerror(errno);
        }
        return {};
    }

    // Drives every caller until `done()` or `limit`; starts callers while fewer than the
    // window are dialling.
    template <typename Done> void run(vantor::tunnel::TimePoint limit, Done done) {
        using namespace vantor::tunnel;
        std::vector<epoll_event> events(256);
        while (!done() && Clock::now() < limit) {
            startSome();
            const int ready = ::epoll_wait(epoll_, events.data(), int(events.size()), 2);
            const TimePoint now = Clock::now();
            for (int i = 0; i < ready; ++i) {
                SwarmCaller& caller = callers_[events[std::size_t(i)].data.u32];
                while (!caller.silent && caller.tunnel) {
                    const auto datagram = caller.socket.receive();
                    if (!datagram)
                        break;
                    caller.tunnel->receive(now, *datagram);
                    caller.session->poll(now);
                    check(caller, now);
                }
            }
            for (std::size_t i = 0; i < started_; ++i) {
                SwarmCaller& caller = callers_[i];
                // One that hung up still says goodbye (StopCCN and its retransmissions).
                if (caller.silent || caller.session->finished())
                    continue;
                if (const Deadline next = caller.session->nextDeadline(); next && *next <= now) {
                    caller.session->tick(now);
                    check(caller, now);
                }
                // A ping that got no answer is sent again.
                if (caller.connected && !caller.over && !caller.answered &&
                    config_.pingTarget != 0 && now - caller.lastPing > std::chrono::seconds(1))
                    ping(caller, now);
            }
        }
    }

    // The caller goes quiet, as one whose network vanished: its socket closes.
    void silence(std::size_t i) {
        SwarmCaller& caller = callers_[i];
        caller.silent = true;
        caller.socket = vantor::tunnel::UdpSocket();
    }

    void hangUpAll() {
        const auto now = vantor::tunnel::Clock::now();
        for (std::size_t i = 0; i < started_; ++i)
            if (!callers_[i].silent)
                callers_[i].session->hangUp(now);
    }

    bool allFinished() const {
        for (std::size_t i = 0; i < started_; ++i)
            if (!callers_[i].silent && !callers_[i].session->finished())
                return false;
        return true;
    }

    int connectedNow() const { return connectedNow_; }
    int answered() const { return answered_; }
    int failed() const { return failed_; }
    int lastError() const { return lastError_; }
    const std::vector<SwarmCaller>& callers() const { return callers_; }

private:
    static void put16(vantor::tunnel::Bytes& bytes, std::size_t at, std::uint16_t value) {
        bytes[at] = static_cast<std::uint8_t>(value >> 8);
        bytes[at + 1] = static_cast<std::uint8_t>(value & 0xff);
    }

    // An IPv4 ICMP echo request of 28 bytes.
    static vantor::tunnel::Bytes echoRequest(vantor::tunnel::Ipv4 from, vantor::tunnel::Ipv4 to,
                                             std::uint16_t sequence) {
        using namespace vantor::tunnel;
        Bytes packet(28, 0);
        packet[0] = 0x45;
        put16(packet, 2, 28);
        packet[8] = 64; // TTL
        packet[9] = 1;  // ICMP
        put16(packet, 12, static_cast<std::uint16_t>(from >> 16));
        put16(packet, 14, static_cast<std::uint16_t>(from & 0xffff));
        put16(packet, 16, static_cast<std::uint16_t>(to >> 16));
        put16(packet, 18, static_cast<std::uint16_t>(to & 0xffff));
        put16(packet, 10, internetChecksum(ByteView(packet).first(20)));
        packet[20] = 8; // echo request
        put16(packet, 24, PingId);
        put16(packet, 26, sequence);
        put16(packet, 22, internetChecksum(ByteView(packet).subspan(20)));
        return packet;
    }

    static bool isEchoReply(vantor::tunnel::ByteView packet) {
        return packet.size() >= 28 && packet[0] == 0x45 && packet[9] == 1 && packet[20] == 0 &&
               packet[24] == (PingId >> 8) && packet[25] == (PingId & 0xff);
    }

    void startSome() {
        using namespace vantor::tunnel;
        while (started_ < callers_.size() && dialling_ < config_.dialling) {
            SwarmCaller& caller = callers_[started_++];
            ++dialling_;
            SwarmCaller* raw = &caller;
            L2tpTunnelConfig tunnel;
            tunnel.hostName = "swarm-caller";
            tunnel.helloInterval = config_.keepalive;
            caller.tunnel =
                std::make_unique<L2tpTunnel>(tunnel, [raw, this](const Bytes& datagram) {
                    if (!raw->silent)
                        raw->socket.sendTo(config_.gateway, datagram);
                });
            PppLinkConfig ppp;
            ppp.lcp.acceptedAuth = {false, false, true};
            ppp.credentials = Credentials(config_.user, config_.password);
            ppp.echo.interval = config_.keepalive;
            caller.session = std::make_unique<DialSession>(*caller.tunnel, std::move(ppp));
            caller.session->onIpPacket = [this, raw](ByteView packet) {
                if (!raw->answered && isEchoReply(packet)) {
                    raw->answered = true;
                    raw->answeredAt = Clock::now();
                    ++answered_;
                }
            };
            caller.started = Clock::now();
            caller.session->start(caller.started);
        }
    }

    void ping(SwarmCaller& caller, vantor::tunnel::TimePoint now) {
        const vantor::tunnel::Ipv4 own = caller.session->link().ipcpAgreement().ownAddress;
        caller.lastPing = now;
        caller.session->sendIp(echoRequest(own, config_.pingTarget, ++caller.sequence));
    }

    void check(SwarmCaller& caller, vantor::tunnel::TimePoint now) {
        using vantor::tunnel::DialProgress;
        const DialProgress progress = caller.session->progress();
        if (progress == DialProgress::Connected && !caller.connected) {
            caller.connected = true;
            caller.connectedAt = now;
            ++connectedNow_;
            --dialling_;
            if (config_.pingTarget != 0)
                ping(caller, now);
        }
        if ((progress == DialProgress::Failed || progress == DialProgress::Disconnected) &&
            !caller.over) {
            caller.over = true;
            if (caller.connected) {
                --connectedNow_;
            } else {
                --dialling_;
                ++failed_;
                lastError_ = caller.session->error();
            }
        }
    }

    SwarmConfig config_;
    std::vector<SwarmCaller> callers_;
    int epoll_;
    std::size_t started_ = 0;
    int dialling_ = 0;
    int connectedNow_ = 0;
    int answered_ = 0;
    int failed_ = 0;
    int lastError_ = 0;
};

} // namespace tunneltest
