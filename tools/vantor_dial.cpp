// vantor-dial: dials one server from the command line (--server), or signs in to the account
// service as the window does and dials and changes its lines without a window (--account).

#include "dial_arguments.h"
#include "line_changer.h"
#include "server_dial.h"
#include "signal_watch.h"

#include <QCoreApplication>
#include <cstdio>

using namespace vantor;
using namespace vantor::dialcli;

int main(int argc, char* argv[]) {
    // Blocked before any thread starts, so only the signal watch ever sees them.
    SignalWatch::blockWatchedSignals();

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantor-dial"));
    QString problem;
    const std::optional<CommandLine> commandLine = parseCommandLine(app.arguments(), problem);
    if (!commandLine) {
        std::fprintf(stderr, "vantor-dial: %s\n", qPrintable(problem));
        return 2;
    }
    SignalWatch signalWatch;
    if (!signalWatch.isValid()) {
        std::fprintf(stderr, "vantor-dial: cannot watch for SIGINT, SIGTERM and SIGUSR1\n");
        return 2;
    }
    if (commandLine->changer)
        return runLineChanger(*commandLine->changer, signalWatch);
    return runServerDial(*commandLine->dial, signalWatch);
}
