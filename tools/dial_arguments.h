#pragma once

#include "support/dialup_port.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace vantor::dialcli {

// What vantor-dial was asked to do.
struct DialArguments {
    QString server;
    QString userName;
    QString password;
    std::uint32_t entryOptions = 0; // RASEO_* authentication and default-route bits
    bool pptp = false;              // --mode pptp; L2TP otherwise
    std::uint32_t encryptionType = ras::ET_Optional; // from --encryption
    std::uint16_t port = 1701;                       // the server's L2TP or PPTP port
    std::optional<int> upForSeconds; // none: stay up until SIGINT or SIGTERM (or pings done)
    QString pingAddress;             // pinged through the tunnel once connected, when set
    int pingCount = 4;
    bool killSwitch = false;  // nothing outside the tunnel but the carrier and allowedHosts
    QStringList allowedHosts; // reachable outside the tunnel with the kill switch
    bool redial = false;      // after a drop, dial again until interrupted
};

// What vantor-dial --account was asked to do: sign in as the window does, dial a line of an
// area and change lines.
struct ChangerArguments {
    QString account;
    QString password;
    QString area;      // by its name in either language; empty: the first area
    QString line;      // by its name in either language; empty: the area's first line
    bool pptp = false; // --mode pptp; L2TP otherwise
    std::optional<int> changeEverySeconds; // the automatic change's period, 40 s at least
    bool redial = false;
    bool killSwitch = false;
    bool json = false;
};

// One of the two ways vantor-dial runs.
struct CommandLine {
    std::optional<DialArguments> dial;       // --server: one server, one user name
    std::optional<ChangerArguments> changer; // --account: the headless line changer
};

// Parses the command line (arguments[0] is the program) and reads the password from the named
// file or from standard input (asked for without echo on a terminal). The arguments, or why
// they are unusable in `error` (the help text for --help).
std::optional<CommandLine> parseCommandLine(const QStringList& arguments, QString& error);

// The --server form alone.
std::optional<DialArguments> parseDialArguments(const QStringList& arguments, QString& error);

} // namespace vantor::dialcli
