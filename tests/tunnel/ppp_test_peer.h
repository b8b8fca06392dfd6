#pragma once

#include "tunnel/ppp/option_automaton.h"
#include "tunnel/ppp/ppp_packet.h"

#include <QStringList>
#include <deque>
#include <memory>

// Helpers for driving PPP automata in tests: an observer that records what an automaton sent
// and reported, a stepped clock, and a wire that carries packets between two automata.
namespace tunneltest {

using namespace vantor::tunnel;

struct RecordingObserver : AutomatonObserver {
    std::deque<Bytes> sent;
    QStringList events;
    std::optional<FinishCause> finished;

    void sendControl(std::uint16_t, const Bytes& packet) override { sent.push_back(packet); }
    void layerUp(std::uint16_t) override { events << QStringLiteral("up"); }
    void layerDown(std::uint16_t) override { events << QStringLiteral("down"); }
    void layerStarted(std::uint16_t) override { events << QStringLiteral("started"); }
    void layerFinished(std::uint16_t, FinishCause cause) override {
        events << QStringLiteral("finished");
        finished = cause;
    }

    // The oldest packet not yet looked at, decoded; its data stays valid until the next take.
    struct Taken {
        Bytes bytes;
        ControlPacket packet;
        PppOptions options;
    };
    std::optional<Taken> take() {
        if (sent.empty())
            return std::nullopt;
        Taken taken;
        taken.bytes = std::move(sent.front());
        sent.pop_front();
        taken.packet = *decodeControlPacket(taken.bytes);
        if (auto options = decodeOptions(taken.packet.data))
            taken.options = *options;
        return taken;
    }
};

// An automaton with its handler and observer, for one side of a link.
template <class Handler> struct PppSide {
    template <class Config>
    PppSide(std::uint16_t protocol, Config config, AutomatonLimits limits = {})
        : handler(std::move(config)), automaton(protocol, handler, observer, limits) {}
    Handler handler;
    RecordingObserver observer;
    OptionAutomaton automaton;
};

struct SteppedClock {
    TimePoint now{std::chrono::seconds(1000)};
    void advanceTo(Deadline deadline) {
        if (deadline && *deadline > now)
            now = *deadline;
    }
};

// Carries every queued packet across until both sides are quiet; dropFirst drops that many
// of the packets a sends, to imitate loss.
template <class A, class B> int pump(A& a, B& b, SteppedClock& clock, int dropFromA = 0) {
    int carried = 0;
    for (int round = 0; round < 1000; ++round) {
        bool moved = false;
        while (!a.observer.sent.empty()) {
            Bytes packet = std::move(a.observer.sent.front());
            a.observer.sent.pop_front();
            moved = true;
            if (dropFromA > 0) {
                --dropFromA;
                continue;
            }
            b.automaton.receive(clock.now, packet);
            ++carried;
        }
        while (!b.observer.sent.empty()) {
            Bytes packet = std::move(b.observer.sent.front());
            b.observer.sent.pop_front();
            a.automaton.receive(clock.now, packet);
            ++carried;
            moved = true;
        }
        if (!moved)
            break;
    }
    return carried;
}

// Runs the two sides, firing timers on the stepped clock, until both are quiet or a limit of
// simulated time has passed.
template <class A, class B>
void runUntilQuiet(A& a, B& b, SteppedClock& clock, std::chrono::seconds limit, int dropFromA = 0) {
    const TimePoint end = clock.now + limit;
    for (;;) {
        pump(a, b, clock, dropFromA);
        dropFromA = 0;
        const Deadline next = earliest(a.automaton.nextDeadline(), b.automaton.nextDeadline());
        if (!next || *next > end)
            return;
        clock.advanceTo(next);
        a.automaton.tick(clock.now);
        b.automaton.tick(clock.now);
    }
}

} // namespace tunneltest
