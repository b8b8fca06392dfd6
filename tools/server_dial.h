#pragma once

#include "dial_arguments.h"

namespace vantor::dialcli {

class SignalWatch;

// vantor-dial --server: dials the one server until a stop signal, the end of --up-for or of the
// pings, or a drop without --redial. The exit status.
int runServerDial(const DialArguments& arguments, SignalWatch& signalWatch);

} // namespace vantor::dialcli
