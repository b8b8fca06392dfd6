#pragma once

namespace vantor {

class IcmpEcho;
class MainWindowShell;
class NetworkConfiguration;
struct ShellContext;

// The machine's parts that only one subsystem of the main window uses.
struct SubsystemParts {
    IcmpEcho* icmp = nullptr; // the latency tests; none: every probe finds no ICMP facility
    NetworkConfiguration& netconf;
};

// The program's subsystems of the main window, created and adopted by its shell in the order
// their steps depend on: the connection (whose record the others read), the network
// configuration, the line catalogue. Call before the shell's FormCreate.
void createSubsystems(MainWindowShell& shell, ShellContext& context, const SubsystemParts& parts);

} // namespace vantor
