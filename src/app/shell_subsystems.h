#pragma once

namespace vantor {

class DialupPort;
class IcmpEcho;
class MainWindowShell;
class NetworkConfiguration;
class ProcessTable;
class ServiceControl;
struct ShellContext;

// The machine's parts that only one subsystem of the main window uses.
struct SubsystemParts {
    IcmpEcho* icmp = nullptr; // the latency tests; none: every probe finds no ICMP facility
    NetworkConfiguration& netconf;
    ProcessTable& processes;      // the L2TP preparation's walk for the shared service host
    ServiceControl& services;     // and the services it starts again
    DialupPort* dialup = nullptr; // the dials; none: connecting only logs
};

// The program's subsystems of the main window, created and adopted by its shell in the order
// their steps depend on: the connection (whose record the others read), the network
// configuration, the line catalogue. Call before the shell's FormCreate.
void createSubsystems(MainWindowShell& shell, ShellContext& context, const SubsystemParts& parts);

} // namespace vantor
