#pragma once

// What the connection benches share before the first click: their command line, a network
// namespace of their own, the reference service with its line gateway on the L2TP port, one
// account and the lines in its scenario, and the main window's connection controls on the real
// dial-up layer with those lines ("line 1", "line 2", ...; the first selected, L2TP or PPTP
// chosen, the account signed in). How the timers and buttons are wired is left to each bench:
// that is part of what it measures.
//
// Needs REFSERVER_PATH defined to the server's executable, and a QApplication.

#include "platform/linux/dialup/linux_dialup.h"
#include "platform/linux/text/opencc_traditional.h"
#include "support/connection_fixture.h"
#include "support/own_netns.h"
#include "support/refserver_process.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vantor::bench {

// The benches run offscreen unless QT_QPA_PLATFORM names a platform. Before the QApplication.
inline void offscreenUnlessTold() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The command line both benches take, `[runs] [l2tp|pptp]`: 10 runs of L2TP when not given.
// Read after the QApplication has taken its own options out.
struct DialBenchCommandLine {
    int runs = 10;
    bool pptp = false;
};
inline DialBenchCommandLine dialBenchCommandLine(int argc, char** argv) {
    DialBenchCommandLine line;
    if (argc > 1)
        line.runs = std::max(1, std::atoi(argv[1]));
    line.pptp = argc > 2 && QLatin1String(argv[2]) == QLatin1String("pptp");
    return line;
}

// The parts of the set-up, in the order they are made (and so undone in reverse: the controls
// before the dial-up layer they dial on, the service last).
struct GatewayDialSetup {
    RefServerProcess server{QStringList{QStringLiteral("--gateway-port"), QStringLiteral("1701")}};
    QTemporaryDir folder;
    std::unique_ptr<LinuxDialup> dialup;
    OpenccTraditional converter;
    std::unique_ptr<test::ConnectionFixture> fixture;

    // Makes every part. 0 when done; otherwise says why on stderr, after the bench's name, and
    // returns the exit code: 2 when the machine has no dial namespace to give (root, TUN), 1 for
    // anything else.
    int setUp(const char* bench, const QString& user, const QString& password,
              const QStringList& lineAddresses, bool pptp) {
        if (const QString skip = test::enterDialNamespace(); !skip.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", bench, qPrintable(skip));
            return 2;
        }
        const SettingsResult loaded = loadSettingsFile(refServerConfig());
        if (!loaded.settings) {
            std::fprintf(stderr, "%s: %s\n", bench, qPrintable(loaded.error));
            return 1;
        }
        if (!server.start()) {
            std::fprintf(stderr, "%s: the reference service did not start:\n%s\n", bench,
                         server.output().constData());
            return 1;
        }
        QJsonArray lines;
        for (int i = 0; i < lineAddresses.size(); ++i)
            lines.append(QJsonObject{{"area", "测试"},
                                     {"areaEn", "Test"},
                                     {"name", lineName(i)},
                                     {"address", lineAddresses.at(i)},
                                     {"mark", "1"},
                                     {"answer", "own"}});
        int status = 0;
        server.control("POST", QStringLiteral("/scenario"),
                       {{"accounts", QJsonArray{QJsonObject{
                                         {"user", user}, {"password", password}, {"days", 30}}}},
                        {"lines", lines}},
                       &status);
        if (status != 200) {
            std::fprintf(stderr, "%s: the scenario was refused (%d)\n", bench, status);
            return 1;
        }

        dialup = makeTunnelLinuxDialup(folder.filePath(QStringLiteral("phonebook")),
                                       folder.filePath(QStringLiteral("keys")));
        fixture = std::make_unique<test::ConnectionFixture>(loaded.settings->protocol, converter,
                                                            *dialup);
        for (int i = 0; i < lineAddresses.size(); ++i)
            fixture->addLine(lineName(i), lineAddresses.at(i), QStringLiteral("1"));
        fixture->selectLine(0);
        fixture->views.rb_pptp->setChecked(pptp);
        fixture->views.rb_lp2p->setChecked(!pptp);
        fixture->account = {user, password, QStringLiteral("30 days left")};
        return 0;
    }

private:
    static QString lineName(int index) { return QStringLiteral("line %1").arg(index + 1); }
};

} // namespace vantor::bench
