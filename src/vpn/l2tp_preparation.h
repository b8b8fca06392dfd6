#pragma once

#include "support/waiting_action.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace vantor {

class Language;
class ProcessTable;
class RegistryStore;
class ServiceControl;

// What the readiness check tells the connect sequence: dial in mode two (L2TP), or go on in mode
// one (PPTP) because this machine's dial-up settings cannot be reached.
enum class L2tpReadiness { Ready, UsePptp };

// How the preparation talks to the user: boxes captioned with the application title, and the
// connection's status line.
struct L2tpPrompts {
    enum class Icon { None, Information };
    // A box with the OK button.
    std::function<void(Icon icon, const QString& text)> tell;
    // A question with Yes and No; true for Yes.
    std::function<bool(const QString& text)> ask;
    // The status line, painted red; may be empty (nothing shows it).
    std::function<void(const QString& text)> status;
};

// Mode two dials L2TP without IPsec, so the dial-up manager's `ProhibitIpSec` must be 1. Before
// every mode-two dial the readiness check makes sure it is; the first time on a machine it sets
// the value, ends the shared host of the network services and starts the dial-up services again,
// telling the user. Runs on the user-interface thread; its waits keep the event loop running.
class L2tpPreparation {
public:
    // Below the machine's root.
    static QString parametersKey() {
        return QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters");
    }
    // The services started again after the shared host ended, in this order.
    static QStringList services();

    L2tpPreparation(RegistryStore& registry, ProcessTable& processes, ServiceControl& services,
                    const Language& language, L2tpPrompts prompts);

    // Replaces the pumped wait (milliseconds; false when the program is ending).
    void setWait(std::function<bool(int milliseconds)> wait) { m_wait = std::move(wait); }

    // Before a mode-two dial. When the parameters key cannot be opened the user is told that the
    // connection will be made in mode one, and UsePptp is returned.
    L2tpReadiness checkReadiness();
    // Writes the value, ends the shared service host and starts the six services, with the
    // waits. A preparation asked for while one runs (from inside its waits) does nothing.
    void prepare();
    // `L2TPQ1Click`: the hidden command that forces the preparation after a question; ignored
    // while a preparation runs.
    void L2TPQ1Click();

    bool isPreparing() const { return m_preparing.isRunning(); }

private:
    void runPreparation();
    // The first "svchost.exe" whose command line holds "-k netsvc"; 0 for none.
    qint64 sharedServiceHost();
    void startServices();
    QString pick(const QString& english, const QString& simplified) const;

    RegistryStore& m_registry;
    ProcessTable& m_processes;
    ServiceControl& m_services;
    const Language& m_language;
    L2tpPrompts m_prompts;
    std::function<bool(int)> m_wait;
    WaitingAction m_preparing;
    bool m_ending = false; // a wait ended early: the program is closing
};

} // namespace vantor
