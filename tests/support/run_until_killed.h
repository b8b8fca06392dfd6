#pragma once

// The main() of a helper program for tests that need a real child process under a chosen name
// and command line: it says "ready" on its output once it runs (its program and command line are
// then in place), and runs, whatever its arguments, until it is killed, its parent dies, or two
// minutes pass.

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

int main() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::alarm(120);
    const char ready[] = "ready\n";
    if (::write(STDOUT_FILENO, ready, sizeof ready - 1) < 0)
        return 1;
    for (;;)
        ::pause();
}
