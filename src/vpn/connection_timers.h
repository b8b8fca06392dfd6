#pragma once

class QTimer;

namespace vantor {

// The timers of the connection, owned by it, each named as its handler says (the object name is
// the timer's name), stopped, with the design intervals. Others may watch them (the account
// checks run on statuscheck and datecheck, the tray follows onechangetime); only the connection
// starts and stops them.
struct ConnectionTimers {
    QTimer* dialupstatus = nullptr;   // 1000 ms: the dial's outcome
    QTimer* dialupcheck = nullptr;    // 14000 ms: a dial that took too long
    QTimer* Timer2 = nullptr;         // 1000 ms: the connected notice
    QTimer* rast12 = nullptr;         // 4000 ms: traffic and online time
    QTimer* autodialstatus = nullptr; // 20000 ms: drop detection and redial
    QTimer* statuscheck = nullptr;    // 218000 ms: the status report (handled by the account)
    QTimer* datecheck = nullptr;      // 900000 ms: the account check (handled by the account)
    QTimer* autochangeline = nullptr; // 30000 ms: the automatic change of line
    QTimer* onechangetime = nullptr;  // 15000 ms: the one-key change's cooldown
};

} // namespace vantor
