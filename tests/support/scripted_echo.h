#pragma once

// An ICMP echo whose replies are scripted per host, for the probe engines' own rules (outcomes
// after a stop, stale generations, pool bounds): timings and failures no real network gives on
// demand. Thread-safe like the real one; calls can be held at a gate and released together.

#include "support/icmp_echo.h"

#include <QHash>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor::test {

class ScriptedEcho : public IcmpEcho {
public:
    struct Script {
        Failure failure = Failure::None;
        std::chrono::microseconds rtt{0};
        std::chrono::milliseconds takes{0}; // how long the call blocks
    };

    struct Call {
        QString host;
        int dataBytes = 0;
        int ttl = 0;
        std::chrono::milliseconds wait{0};
        std::chrono::steady_clock::time_point at;
    };

    void setScript(const QString& host, Script script) {
        const std::lock_guard lock(m_mutex);
        m_scripts.insert(host, script);
    }

    // Calls from now on wait at the gate until release().
    void hold() {
        const std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release() {
        {
            const std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_gate.notify_all();
    }

    std::vector<Call> calls() const {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }
    int callCount() const {
        const std::lock_guard lock(m_mutex);
        return int(m_calls.size());
    }
    int waiting() const {
        const std::lock_guard lock(m_mutex);
        return m_waiting;
    }

    Reply echo(const QString& host, int dataBytes, int ttl,
               std::chrono::milliseconds wait) override {
        Script script;
        {
            std::unique_lock lock(m_mutex);
            // The reply is decided when the request is sent, as on a wire.
            script = m_scripts.value(host, Script{Failure::NoReply, {}, {}});
            m_calls.push_back({host, dataBytes, ttl, wait, std::chrono::steady_clock::now()});
            ++m_waiting;
            m_gate.wait(lock, [this] { return !m_held; });
            --m_waiting;
        }
        std::this_thread::sleep_for(script.takes);
        Reply reply;
        reply.ok = script.failure == Failure::None;
        reply.failure = script.failure;
        reply.rtt = reply.ok ? script.rtt : std::chrono::microseconds(wait);
        return reply;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_gate;
    QHash<QString, Script> m_scripts;
    std::vector<Call> m_calls;
    bool m_held = false;
    int m_waiting = 0;
};

} // namespace vantor::test
