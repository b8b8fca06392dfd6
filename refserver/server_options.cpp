#include "server_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

namespace vantor::refserver {

namespace {

[[noreturn]] void usageError(const QCommandLineParser& parser, const QString& message) {
    std::fprintf(stderr, "vantor-refserver: %s\n\n%s", qPrintable(message),
                 qPrintable(parser.helpText()));
    std::exit(2);
}

} // namespace

ServerOptions parseServerOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The reference account service of the Vantor client. It answers on the "
                       "check, account, banner and bulletin hosts of the settings at port 8006 "
                       "and on the system host at port 8005."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("Settings file (the client's)."),
                                    QStringLiteral("file"));
    const QCommandLineOption database(QStringLiteral("db"),
                                      QStringLiteral("SQLite database, created when missing."),
                                      QStringLiteral("file"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Fill an empty database: \"demo\"."),
                                  QStringLiteral("name"));
    const QCommandLineOption control(
        QStringLiteral("control"),
        QStringLiteral("Serve the control API for tests on this loopback address:port "
                       "(port 0: any free port)."),
        QStringLiteral("address:port"));
    const QCommandLineOption bind(QStringLiteral("bind"),
                                  QStringLiteral("Serve every host role on this one address."),
                                  QStringLiteral("address"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Append every request as a JSON line to this "
                                                "file (bodies included: for test runs)."),
                                 QStringLiteral("file"));
    const QCommandLineOption scenario(QStringLiteral("scenario"),
                                      QStringLiteral("Apply this JSON scenario at start."),
                                      QStringLiteral("file"));
    const QCommandLineOption iterations(
        QStringLiteral("pbkdf2-iterations"),
        QStringLiteral("PBKDF2 iterations of new password hashes (default 100000)."),
        QStringLiteral("count"), QStringLiteral("100000"));
    const QCommandLineOption noGateway(
        QStringLiteral("no-gateway"),
        QStringLiteral("Do not serve L2TP on the lines' addresses (no line gateways)."));
    const QCommandLineOption gatewayPort(
        QStringLiteral("gateway-port"),
        QStringLiteral("UDP port of the line gateways (default 1701; 0: any free port)."),
        QStringLiteral("port"), QStringLiteral("1701"));
    parser.addOptions(
        {config, database, seed, control, bind, log, scenario, iterations, noGateway, gatewayPort});
    parser.process(arguments);

    ServerOptions options;
    options.config = parser.value(config);
    options.database = parser.value(database);
    options.seed = parser.value(seed);
    options.control = parser.value(control);
    options.bind = parser.value(bind);
    options.log = parser.value(log);
    options.scenario = parser.value(scenario);
    bool ok = false;
    options.iterations = parser.value(iterations).toInt(&ok);
    options.gateway = !parser.isSet(noGateway);
    bool portOk = false;
    options.gatewayPort = parser.value(gatewayPort).toInt(&portOk);
    if (!portOk || options.gatewayPort < 0 || options.gatewayPort > 65535)
        usageError(parser, QStringLiteral("--gateway-port must be 0 to 65535"));
    if (!parser.positionalArguments().isEmpty())
        usageError(parser, QStringLiteral("unexpected argument \"%1\"")
                               .arg(parser.positionalArguments().constFirst()));
    if (options.database.isEmpty())
        usageError(parser, QStringLiteral("--db is required"));
    if (!options.seed.isEmpty() && options.seed != QLatin1String("demo"))
        usageError(parser, QStringLiteral("unknown seed \"%1\"").arg(options.seed));
    if (!ok || options.iterations < 1 || options.iterations > 10'000'000)
        usageError(parser, QStringLiteral("--pbkdf2-iterations must be 1 to 10000000"));
    return options;
}

} // namespace vantor::refserver
