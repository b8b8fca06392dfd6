#pragma once

// Two TUN interfaces, one in this namespace and one in a peer namespace, each the other's
// point-to-point peer, with a relay that carries IPv4 packets between them through TunDevice as
// the dial-up engine does: a bounded batch per wake-up, each batch of writes flushed. TCP from
// here to the far address then runs through both interfaces and the relay, with or without
// offloads. Shared by the offload test and its bench.

#include "support/own_netns.h"
#include "tunnel/io/tun_device.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>

namespace vantor::test {

inline constexpr std::uint16_t TunPairMtu = 1400;
inline constexpr tunnel::Ipv4 TunPairNear = 0x0A4D0001; // 10.77.0.1
inline constexpr tunnel::Ipv4 TunPairFar = 0x0A4D0002;  // 10.77.0.2
inline constexpr std::uint16_t TunPairPort = 5201;

inline sockaddr_in tunPairFarEndpoint() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(TunPairPort);
    address.sin_addr.s_addr = htonl(TunPairFar);
    return address;
}

// Against a hang only: a broken path ends the run instead of stalling it.
inline void setSocketTimeouts(int fd, int seconds = 60) {
    const timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

class TunRelay {
public:
    TunRelay(tunnel::TunDevice& a, tunnel::TunDevice& b, int packetsPerWakeUp)
        : a_(a), b_(b), perWakeUp_(packetsPerWakeUp), stop_(::eventfd(0, EFD_CLOEXEC)) {
        thread_ = std::thread([this] { run(); });
    }
    ~TunRelay() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
    TunRelay(const TunRelay&) = delete;
    TunRelay& operator=(const TunRelay&) = delete;

    std::size_t largest() const { return largest_; } // the longest packet carried
    std::size_t refusedWrites() const { return refused_; }

private:
    void run() {
        for (;;) {
            pollfd fds[3] = {{a_.fd(), POLLIN, 0}, {b_.fd(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 && errno != EINTR)
                return;
            if (fds[2].revents)
                return;
            pass(a_, b_);
            pass(b_, a_);
        }
    }
    void pass(tunnel::TunDevice& from, tunnel::TunDevice& to) {
        for (int i = 0; i < perWakeUp_; ++i) {
            const auto size = from.read(space_);
            if (!size)
                break;
            if (*size == 0 || (space_[0] >> 4) != 4)
                continue; // the kernel's IPv6 chatter
            largest_ = std::max<std::size_t>(largest_, *size);
            if (!to.write(tunnel::ByteView(space_.data(), *size)))
                ++refused_;
        }
        if (!to.flush())
            ++refused_;
    }

    tunnel::TunDevice& a_;
    tunnel::TunDevice& b_;
    int perWakeUp_;
    tunnel::UniqueFd stop_;
    std::array<std::uint8_t, 65535> space_{};
    std::atomic<std::size_t> largest_{0};
    std::atomic<std::size_t> refused_{0};
    std::thread thread_;
};

// This namespace's interface at 10.77.0.1 and the far namespace's at 10.77.0.2; the far one
// comes over as a descriptor, as the broker's does, so TunDevice::adopt finds its headers out.
// The first failure, or empty.
inline QString openTunPair(PeerNamespace& far, bool offload, tunnel::TunDevice& near,
                           tunnel::TunDevice& farTun) {
    if (QString error = far.open(QStringLiteral("10.201.0.1/30"), QStringLiteral("10.201.0.2/30"));
        !error.isEmpty())
        return error;
    if (std::string error = near.open("offa%d", offload); !error.empty())
        return QString::fromStdString(error);
    if (std::string error = near.configure(TunPairNear, TunPairFar, TunPairMtu); !error.empty())
        return QString::fromStdString(error);
    std::string error;
    tunnel::UniqueFd fd;
    std::string name;
    int index = 0;
    far.run([&] {
        tunnel::TunDevice device;
        error = device.open("offb%d", offload);
        if (error.empty())
            error = device.configure(TunPairFar, TunPairNear, TunPairMtu);
        name = device.name();
        index = device.index();
        fd = device.release();
    });
    if (!error.empty() || !fd.valid())
        return QStringLiteral("the far interface: %1").arg(QString::fromStdString(error));
    farTun.adopt(std::move(fd), name, index);
    return {};
}

// A socket of `type` in the far namespace, bound to the far address (and listening, for TCP);
// -1 when it could not be made.
inline int farSocket(const PeerNamespace& far, int type) {
    int made = -1;
    far.run([&] {
        made = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        const sockaddr_in address = tunPairFarEndpoint();
        if (made >= 0 &&
            (::bind(made, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
             (type == SOCK_STREAM && ::listen(made, 1) != 0))) {
            ::close(made);
            made = -1;
        }
    });
    return made;
}

} // namespace vantor::test
