#pragma once

#include <QString>
#include <QStringList>

namespace vantor::refserver {

struct ServerOptions {
    QString config;   // settings file; empty: the usual search
    QString database; // SQLite file, created when missing
    QString seed;     // "demo" or empty
    QString control;  // loopback "address:port" of the control API, or empty
    QString bind;     // one address for every host of the settings, or empty
    QString log;      // request log file, or empty
    QString scenario; // JSON file applied at start, or empty
    int iterations = 100000;
    bool gateway = true;    // the line gateways on the lines' addresses
    int gatewayPort = 1701; // their UDP port; 0: any free port
};

// Reads the command line; exits with a message on --help, --version or bad options.
ServerOptions parseServerOptions(const QStringList& arguments);

} // namespace vantor::refserver
