#pragma once

namespace vantor {

// The right to end and read other users' processes, which the L2TP preparation needs for the
// service host. On Linux it is not switched on: a process has it when it runs as root or holds
// CAP_KILL (signals) and CAP_SYS_PTRACE (program links of others). Run once at start, before the
// windows; logs what the process may do and returns whether it may signal other users'
// processes.
bool enableDebugPrivilege();

// Whether this process may signal processes of other users (root, or CAP_KILL in effect).
bool maySignalOtherUsers();

} // namespace vantor
