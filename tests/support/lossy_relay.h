#pragma once

// A UDP relay between one dialer and a server that spoils the path the way a bad link does:
// every datagram, in either direction, may be lost, held back and sent after a later one, or
// sent twice. The chances come from a seeded random source, so a failing run can be replayed
// with its seed; a rule may also decide a datagram's fate by what it carries. This kernel has
// no netem, so the relay stands in for it: the dialer is pointed at port() instead of the
// server.

#include "tunnel/io/udp_socket.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <thread>

namespace vantor::test {

// Chances per datagram, each in [0, 1].
struct RelayOdds {
    double loss = 0;
    double reorder = 0;   // held until the next datagram the same way has gone ahead
    double duplicate = 0; // sent a second time right after
};

struct RelayCounts {
    int passed = 0; // sent on, copies included
    int dropped = 0;
    int reordered = 0;
    int duplicated = 0;
};

class LossyRelay {
public:
    enum class Direction { ToServer, ToDialer };
    enum class Fate { Chance, Pass, Drop }; // Chance: left to the odds
    using Rule = std::function<Fate(Direction direction, tunnel::ByteView datagram)>;

    using Odds = RelayOdds;
    using Counts = RelayCounts;

    LossyRelay(const tunnel::UdpAddress& server, std::uint32_t seed, Odds odds = {}, Rule rule = {})
        : random_(seed), odds_(odds), rule_(std::move(rule)) {
        front_ = *tunnel::UdpSocket::bindTo(*tunnel::resolveUdp("127.0.0.1", 0));
        back_ = *tunnel::UdpSocket::connectTo(server);
        thread_ = std::thread([this] { run(); });
    }
    ~LossyRelay() {
        quit_ = true;
        thread_.join();
    }
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    std::uint16_t port() const { return front_.localPort(); }

    // New odds from now on (100 % loss: the path goes dead).
    void setOdds(Odds odds) {
        std::lock_guard lock(mutex_);
        odds_ = odds;
    }
    Counts counts() const {
        std::lock_guard lock(mutex_);
        return counts_;
    }

private:
    // A datagram held back, and when it goes anyway if nothing else comes along to overtake it.
    struct Held {
        tunnel::Bytes datagram;
        std::chrono::steady_clock::time_point due;
    };
    static constexpr auto HoldAtMost = std::chrono::milliseconds(40);

    void run() {
        pollfd fds[2] = {{front_.fd(), POLLIN, 0}, {back_.fd(), POLLIN, 0}};
        while (!quit_) {
            const bool holding = held_[0] || held_[1];
            ::poll(fds, 2, holding ? 5 : 50);
            tunnel::UdpAddress from;
            while (auto datagram = front_.receive(&from)) {
                dialer_ = from;
                relay(Direction::ToServer, std::move(*datagram));
            }
            while (auto datagram = back_.receive()) {
                if (dialer_)
                    relay(Direction::ToDialer, std::move(*datagram));
            }
            const auto now = std::chrono::steady_clock::now();
            for (Direction direction : {Direction::ToServer, Direction::ToDialer}) {
                std::optional<Held>& held = held_[int(direction)];
                if (held && now >= held->due) {
                    send(direction, held->datagram);
                    held.reset();
                }
            }
        }
    }

    void relay(Direction direction, tunnel::Bytes datagram) {
        const Fate ruled = rule_ ? rule_(direction, datagram) : Fate::Chance;
        bool drop = ruled == Fate::Drop;
        bool hold = false;
        bool twice = false;
        {
            std::lock_guard lock(mutex_);
            // Every datagram draws all three, whatever the rule says, so a rule never shifts
            // the sequence of chances the seed gives.
            const bool lost = std::bernoulli_distribution(odds_.loss)(random_);
            hold = std::bernoulli_distribution(odds_.reorder)(random_);
            twice = std::bernoulli_distribution(odds_.duplicate)(random_);
            if (ruled == Fate::Chance)
                drop = lost;
            else
                hold = twice = false;
            if (drop)
                ++counts_.dropped;
        }
        if (drop)
            return;
        std::optional<Held>& held = held_[int(direction)];
        if (hold && !held) {
            held = Held{std::move(datagram), std::chrono::steady_clock::now() + HoldAtMost};
            std::lock_guard lock(mutex_);
            ++counts_.reordered;
            return;
        }
        send(direction, datagram);
        if (twice) {
            send(direction, datagram);
            std::lock_guard lock(mutex_);
            ++counts_.duplicated;
        }
        // What was held back goes now, behind the datagram that overtook it.
        if (held) {
            send(direction, held->datagram);
            held.reset();
        }
    }

    void send(Direction direction, tunnel::ByteView datagram) {
        if (direction == Direction::ToServer)
            back_.send(datagram);
        else
            front_.sendTo(*dialer_, datagram);
        std::lock_guard lock(mutex_);
        ++counts_.passed;
    }

    tunnel::UdpSocket front_;
    tunnel::UdpSocket back_;
    std::optional<tunnel::UdpAddress> dialer_; // relay thread only
    std::optional<Held> held_[2];              // relay thread only, one per direction
    mutable std::mutex mutex_;
    std::mt19937 random_;
    Odds odds_;
    Counts counts_;
    Rule rule_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

} // namespace vantor::test
