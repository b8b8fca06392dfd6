#pragma once

// The main() of a helper program for tests that need a real child process under a chosen name
// and command line: it runs, whatever its arguments, until it is killed, its parent dies, or two
// minutes pass.

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

int main() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::alarm(120);
    for (;;)
        ::pause();
}
