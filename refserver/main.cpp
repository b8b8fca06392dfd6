// vantor-refserver: the reference account service of the Vantor client.

#include "accounts.h"
#include "admin.h"
#include "control_api.h"
#include "demo_seed.h"
#include "endpoints.h"
#include "gateway_settings.h"
#include "line_gateways.h"
#include "listeners.h"
#include "platform/linux/text/iconv_ansi_codec.h"
#include "platform/linux/text/opencc_traditional.h"
#include "protocol_handler.h"
#include "request_log.h"
#include "runtime_state.h"
#include "server_options.h"
#include "store.h"
#include "support/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <csignal>
#include <cstdio>
#include <exception>
#include <pthread.h>

namespace vantor::refserver {

namespace {

constexpr int servicePort = 8006;
constexpr int systemPort = 8005;

class StartError : public std::runtime_error {
public:
    explicit StartError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The line gateways' part of the settings; unused (and not required) with --no-gateway.
GatewaySettings loadGatewaySettings(const ServerOptions& options) {
    if (!options.gateway)
        return {};
    const QString path = options.config.isEmpty() ? findSettingsFile({}) : options.config;
    QString error;
    const std::optional<GatewaySettings> settings = readGatewaySettings(path, &error);
    if (!settings)
        throw StartError(error);
    return *settings;
}

Settings loadServiceSettings(const ServerOptions& options) {
    const SettingsResult result =
        options.config.isEmpty() ? loadSettings({}) : loadSettingsFile(options.config);
    if (!result.settings)
        throw StartError(result.error);
    Settings settings = *result.settings;
    if (!options.bind.isEmpty()) {
        ServiceHosts& hosts = settings.hosts;
        hosts.check = hosts.system = hosts.account = hosts.banner = hosts.bulletin = options.bind;
    }
    return settings;
}

NetworkAnnouncement defaultAnnouncement(const ServiceHosts& hosts) {
    NetworkAnnouncement network;
    network.node = listenerKey(hosts.check, servicePort);
    network.bypass = hosts.check;
    network.version = QStringLiteral("6.0");
    network.mode = QStringLiteral("1");
    network.download = QStringLiteral("http://%1/qzclient/download.htm").arg(network.node);
    network.flag = QStringLiteral("2");
    return network;
}

QJsonObject readScenario(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StartError(
            QStringLiteral("cannot read the scenario %1: %2").arg(path, file.errorString()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject())
        throw StartError(QStringLiteral("the scenario %1 is not a JSON object: %2")
                             .arg(path, error.errorString()));
    return document.object();
}

int run(const ServerOptions& options, const sigset_t& stopSignals) {
    QString controlAddress;
    int controlPort = 0;
    if (!options.control.isEmpty()) {
        if (!splitAddressPort(options.control, &controlAddress, &controlPort))
            throw StartError(
                QStringLiteral("--control wants address:port, not \"%1\"").arg(options.control));
        if (!isLoopbackAddress(controlAddress))
            throw StartError(QStringLiteral("the control address must be a loopback address, "
                                            "not \"%1\"")
                                 .arg(controlAddress));
    }
    const Settings settings = loadServiceSettings(options);
    const IconvAnsiCodec codec(settings.system.ansiCodepage);
    if (!codec.isValid())
        throw StartError(QStringLiteral("unknown code page %1").arg(settings.system.ansiCodepage));
    const OpenccTraditional traditional;
    if (!traditional.isValid())
        throw StartError(QStringLiteral("OpenCC's Simplified-to-Traditional table is missing"));

    Store store(options.database);
    // Hashes and line credentials: for the owner's eyes only.
    QFile::setPermissions(options.database, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    RuntimeState state;
    state.setNetwork(defaultAnnouncement(settings.hosts));
    Accounts accounts(store, settings.protocol, options.iterations);
    RequestLog log;
    QString error;
    if (!log.open(options.log, &error))
        throw StartError(error);
    log.setEnabled(log.isEnabled() || !options.control.isEmpty());

    // Declared before everything that may change accounts or lines, so it outlives them all.
    LineGateways gateways(
        store, [&state] { return state.now(); },
        GatewayOptions{options.gateway, static_cast<std::uint16_t>(options.gatewayPort)},
        loadGatewaySettings(options));
    accounts.setChangeListener([&gateways] { gateways.refresh(); });

    Endpoints endpoints(settings, store, accounts, state, codec, traditional);
    Listeners listeners(protocolHandler(endpoints, state, log));
    const ServiceHosts& hosts = settings.hosts;
    listeners.addRole(QStringLiteral("check"), hosts.check, servicePort);
    listeners.addRole(QStringLiteral("account"), hosts.account, servicePort);
    listeners.addRole(QStringLiteral("banner"), hosts.banner, servicePort);
    listeners.addRole(QStringLiteral("bulletin"), hosts.bulletin, servicePort);
    listeners.addRole(QStringLiteral("system"), hosts.system, systemPort);
    Admin admin(state, listeners, accounts, store, codec, gateways);
    if (options.seed == QLatin1String("demo")) {
        error = seedDemo(admin, store);
        if (!error.isEmpty())
            throw StartError(QStringLiteral("demo seed: ") + error);
    }
    // The lines of an existing database, too.
    gateways.refresh();
    for (const LineRecord& line : store.lines())
        gateways.lineAdded(line.address);

    error = listeners.startAll();
    if (!error.isEmpty())
        throw StartError(error);
    ControlApi control(admin, log);
    if (!options.control.isEmpty()) {
        error = control.start(controlAddress, controlPort);
        if (!error.isEmpty())
            throw StartError(error);
        std::printf("vantor-refserver: control %s\n",
                    qPrintable(listenerKey(controlAddress, control.port())));
    }
    if (!options.scenario.isEmpty()) {
        error = admin.applyScenario(readScenario(options.scenario)).error;
        if (!error.isEmpty())
            throw StartError(QStringLiteral("scenario %1: %2").arg(options.scenario, error));
    }
    std::printf("vantor-refserver: ready\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    control.stop();
    listeners.stopAll();
    return 0;
}

} // namespace

} // namespace vantor::refserver

int main(int argc, char** argv) {
    // Every thread inherits the blocked stop signals; the main thread alone waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantor-refserver"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTOR_VERSION));
    const auto options = vantor::refserver::parseServerOptions(QCoreApplication::arguments());
    try {
        return vantor::refserver::run(options, stopSignals);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantor-refserver: %s\n", error.what());
        return 1;
    }
}
