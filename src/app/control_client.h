#pragma once

#include "app/control_commands.h"

#include <QString>

namespace vantor {

// What became of a command sent to the running client.
struct ControlOutcome {
    bool reached = false; // a client listened on the socket
    QString refusal;      // its reason for not doing it; empty when it took the command
};

// Sends the command over the control socket at `path` and waits up to `limitMs` for the answer.
// Needs no event loop, so it runs before the toolkit starts.
ControlOutcome sendControlCommand(const QString& path, ControlCommand command, int limitMs = 5000);

// The program's start when another client of this user may run. With a control command in the
// arguments: sends it and returns the exit code (0 done; 1 with the reason on standard error when
// no client runs or it refused). Without one: asks a running client to show its window and
// returns 0 when one did; -1 when none runs, and this start goes on as the client.
int handOverToRunningClient(const QStringList& arguments);

} // namespace vantor
