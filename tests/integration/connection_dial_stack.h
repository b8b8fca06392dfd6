#pragma once

// The real stack under the connection tests: a network namespace of the test's own, the
// reference service in it with a line gateway on every line address (L2TP on its usual port,
// PPTP beside it), and the tunnel dial-up layer that dials them. Root only.

#include "platform/linux/dialup/linux_dialup.h"
#include "platform/linux/text/iconv_ansi_codec.h"
#include "platform/linux/text/opencc_traditional.h"
#include "service/derived_keys.h"
#include "service/service_requests.h"
#include "support/connection_fixture.h"
#include "support/own_netns.h"
#include "support/refserver_process.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace vantor::test {

constexpr int Generous = 60000; // ms

// A line of the scenario; `answer` is what the service's line details say for it.
inline QJsonObject scenarioLine(const QString& address, const QString& mark,
                                const QString& answer = QStringLiteral("own")) {
    return {{"area", "测试"},     {"areaEn", "Test"}, {"name", address},
            {"address", address}, {"mark", mark},     {"answer", answer}};
}

class ConnectionDialStack {
    // First, so that the dial-up layer and the service go before their files.
    QTemporaryDir m_dir;
    OpenccTraditional m_converter;
    IconvAnsiCodec m_codec{QStringLiteral("GBK")};
    Language m_language{m_converter};

public:
    const QString account = QStringLiteral("roamer");
    const QString accountPassword = QStringLiteral("roam-pass-1");

    // Moves into the namespace; why the stack cannot run here, or empty.
    QString enter() { return enterDialNamespace(); }

    // Starts the service with the account and these lines (and any other scenario parts), and
    // the dial-up layer with these options (its privileges: this process's own unless given);
    // the failure, or empty.
    QString start(QJsonObject scenario, TunnelDialOptions options = {}) {
        const SettingsResult loaded = loadSettingsFile(qEnvironmentVariable("VANTOR_CONFIG"));
        if (!loaded.settings)
            return loaded.error;
        protocol = loaded.settings->protocol;
        server = std::make_unique<RefServerProcess>(QStringList{"--gateway-port", "1701"});
        if (!server->start())
            return QString::fromLocal8Bit(server->output());
        scenario.insert("accounts",
                        QJsonArray{QJsonObject{
                            {"user", account}, {"password", accountPassword}, {"days", 30}}});
        int status = 0;
        const QJsonObject reply =
            server->control("POST", QStringLiteral("/scenario"), scenario, &status);
        if (status != 200)
            return reply.value("error").toString();
        dialup = makeTunnelLinuxDialup(m_dir.filePath(QStringLiteral("phonebook")),
                                       m_dir.filePath(QStringLiteral("keys")), std::move(options));
        if (!dialup)
            return QStringLiteral("no tunnel dial-up layer");
        const QString a = server->address();
        requests =
            std::make_unique<ServiceRequests>(ServiceHosts{a, a, a, a, a}, m_language, m_codec);
        requests->setNodes({server->node(), server->systemNode()});
        return {};
    }

    // The line gateway's faults from now on (none but those given); whether the service took them.
    bool setFaults(const QString& line, QJsonObject faults = {}) {
        faults.insert("line", line);
        int status = 0;
        server->control("POST", QStringLiteral("/gateway"), faults, &status);
        return status == 200;
    }

    // Ends every link of the line now, as its server would.
    bool dropLinks(const QString& line) {
        int status = 0;
        server->control("POST", QStringLiteral("/gateway/drop"), QJsonObject{{"line", line}},
                        &status);
        return status == 200;
    }

    // Links of the line's gateway that carry IPv4 now.
    int connectedLinks(const QString& line) const {
        for (const QJsonValue& gateway :
             server->control("GET", QStringLiteral("/gateway")).value("lines").toArray()) {
            if (gateway["line"].toString() == line)
                return gateway["connected"].toInt();
        }
        return -1;
    }

    // The main window's connection with these lines of the area (all of one mark), mode two, the
    // account signed in, its timers running their handlers.
    std::unique_ptr<ConnectionFixture> fixture(const QStringList& addresses,
                                               const QString& mark = QStringLiteral("1")) {
        auto f = std::make_unique<ConnectionFixture>(protocol, m_converter, *dialup);
        for (const QString& address : addresses)
            f->addLine(address, address, mark);
        f->selectLine(0);
        f->views.rb_lp2p->setChecked(true);
        f->account = {account, accountPassword, QStringLiteral("30 days left")};
        // The check code the service expects of this account, as the sign-in derives it.
        const SignInKeys keys = deriveSignInKeys(account, accountPassword, protocol);
        const CheckKeys check = deriveCheckKeys(keys.nameKey, keys.passwordKey, protocol);
        f->checkCode = vantor::checkCode(check.firstKey, check.secondKey, protocol);
        ServiceRequests* service = requests.get();
        f->lineDetailsRequest = [service](const QString& address, const QString& user,
                                          const QString& password, const QString& code) {
            return service->lineDetails(address, user, password, code);
        };
        f->connectTimersToHandlers();
        return f;
    }

    ProtocolSettings protocol;
    std::unique_ptr<RefServerProcess> server;
    std::unique_ptr<LinuxDialup> dialup;
    std::unique_ptr<ServiceRequests> requests;
};

// The dial of the fixture has an outcome: the monitor's timer stopped.
inline bool waitForDialOutcome(ConnectionFixture& f) {
    return QTest::qWaitFor([&] { return !f.views.dialupstatus->isActive(); }, Generous);
}

// The link is up and the monitor has seen it.
inline bool waitForConnected(ConnectionFixture& f) {
    return QTest::qWaitFor(
        [&] { return f.controller->record().connected && !f.views.dialupstatus->isActive(); },
        Generous);
}

inline bool waitForNoDialInterface() {
    return QTest::qWaitFor([] { return dialInterfaces().isEmpty(); }, Generous);
}

} // namespace vantor::test
