#pragma once

#include <utility>

namespace vantor {

// One user action whose handler waits in nested event loops (service requests, pumped waits,
// echo series). The loop keeps delivering clicks and key presses meanwhile, so without a guard a
// second press would start the same action inside the first, and closing the action's window
// would not stop the rest of the handler from acting on a window that is gone.
//
// While a run is active, `run` refuses the action (the second press is ignored). The owner
// reports the end of the action's window (closed, rejected, destroyed) with `windowGone()`; after
// each wait the handler asks `abandoned()` and, once the window has gone during the run, ends
// without effect.
class WaitingAction {
public:
    WaitingAction() = default;
    WaitingAction(const WaitingAction&) = delete;
    WaitingAction& operator=(const WaitingAction&) = delete;

    bool isRunning() const { return m_running; }

    // Whether the window went away during the current run.
    bool abandoned() const { return m_running && m_gone; }

    // The action's window closed; only a run in progress cares.
    void windowGone() { m_gone = m_running; }

    // Runs `body` unless a run is already active; returns whether it ran.
    template <class Body> bool run(Body&& body) {
        if (m_running)
            return false;
        m_gone = false;
        const Running running(m_running);
        std::forward<Body>(body)();
        return true;
    }

private:
    // Clears the flag however the body ends, a thrown error included.
    struct Running {
        explicit Running(bool& flag) : m_flag(flag) { m_flag = true; }
        ~Running() { m_flag = false; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        bool& m_flag;
    };

    bool m_running = false;
    bool m_gone = false;
};

} // namespace vantor
