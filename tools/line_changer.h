#pragma once

#include "dial_arguments.h"

namespace vantor::dialcli {

class SignalWatch;

// vantor-dial --account: signs in as the window does, dials the chosen line of the area with the
// window's connection core and changes lines on the timer and on SIGUSR1, until SIGINT or
// SIGTERM (exit status 0), an order of the service (3), or a link lost with nothing to follow
// it (1). Its events are printed one line each (EventPrinter).
int runLineChanger(const ChangerArguments& arguments, SignalWatch& signalWatch);

} // namespace vantor::dialcli
