#include "dial_arguments.h"

#include "support/dialup_port.h"

#include <QCommandLineParser>
#include <QFile>
#include <QTextStream>
#include <cstdio>

namespace vantor::dialcli {

namespace {

// The first line of the stream, without its line break; a password may hold any other
// character, spaces at either end included.
QString firstLine(QIODevice& device) {
    QByteArray line = device.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

std::optional<std::uint32_t> authOptions(const QString& list, QString& error) {
    std::uint32_t options = 0;
    for (const QString& name : list.split(u',', Qt::SkipEmptyParts)) {
        const QString n = name.trimmed().toLower();
        if (n == u"pap")
            options |= ras::RASEO_RequirePAP;
        else if (n == u"chap")
            options |= ras::RASEO_RequireCHAP;
        else if (n == u"mschapv2")
            options |= ras::RASEO_RequireMsCHAP2;
        else {
            error = QStringLiteral("unknown authentication protocol \"%1\" (pap, chap, mschapv2)")
                        .arg(name);
            return std::nullopt;
        }
    }
    if (options == 0) {
        error = QStringLiteral("--auth names no authentication protocol");
        return std::nullopt;
    }
    return options;
}

} // namespace

std::optional<DialArguments> parseDialArguments(const QStringList& arguments, QString& error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Dials an L2TP or PPTP server through the dial-up layer and reports each step."));
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("Server to dial."),
                                    QStringLiteral("host"));
    const QCommandLineOption mode(QStringLiteral("mode"),
                                  QStringLiteral("Tunnel kind: l2tp or pptp."),
                                  QStringLiteral("mode"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("User name."),
                                  QStringLiteral("name"));
    const QCommandLineOption passwordFile(
        QStringLiteral("password-file"),
        QStringLiteral("File whose first line is the password (default: standard input)."),
        QStringLiteral("file"));
    const QCommandLineOption auth(QStringLiteral("auth"),
                                  QStringLiteral("Accepted authentication: pap,chap,mschapv2."),
                                  QStringLiteral("list"), QStringLiteral("pap,chap,mschapv2"));
    const QCommandLineOption defaultRoute(QStringLiteral("default-route"),
                                          QStringLiteral("Send all IPv4 through the tunnel."));
    const QCommandLineOption noDefaultRoute(
        QStringLiteral("no-default-route"),
        QStringLiteral("Leave the routes alone (the default)."));
    const QCommandLineOption encryption(
        QStringLiteral("encryption"),
        QStringLiteral("Data encryption: none, optional (MPPE when the server offers it, the "
                       "default) or require (128-bit MPPE, which needs mschapv2)."),
        QStringLiteral("policy"), QStringLiteral("optional"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("The server's port (default 1701 for l2tp, 1723 for pptp)."),
        QStringLiteral("port"));
    const QCommandLineOption upFor(QStringLiteral("up-for"),
                                   QStringLiteral("Hang up after this many seconds connected."),
                                   QStringLiteral("seconds"));
    const QCommandLineOption ping(
        QStringLiteral("ping"),
        QStringLiteral("Ping this address through the tunnel (\"peer\": the far end of "
                       "the link)."),
        QStringLiteral("address"));
    const QCommandLineOption count(QStringLiteral("count"),
                                   QStringLiteral("How many pings (default 4)."),
                                   QStringLiteral("n"), QStringLiteral("4"));
    const QCommandLineOption killSwitch(
        QStringLiteral("kill-switch"),
        QStringLiteral("Block all traffic outside the tunnel from the dial until the end, but "
                       "for the carrier to the server, the --allow hosts and the local network."));
    const QCommandLineOption allow(
        QStringLiteral("allow"),
        QStringLiteral("A host reachable outside the tunnel with --kill-switch (repeatable)."),
        QStringLiteral("host"));
    const QCommandLineOption redial(
        QStringLiteral("redial"),
        QStringLiteral("After a drop, dial the server again, with pauses from 1 s growing to "
                       "30 s, until interrupted."));
    parser.addOptions({server, mode, user, passwordFile, auth, encryption, defaultRoute,
                       noDefaultRoute, port, upFor, ping, count, killSwitch, allow, redial});
    parser.addHelpOption();
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        error = parser.helpText();
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments()[0]);
        return std::nullopt;
    }
    DialArguments out;
    out.server = parser.value(server).trimmed();
    out.userName = parser.value(user);
    if (out.server.isEmpty() || out.userName.isEmpty()) {
        error = QStringLiteral("--server and --user are required");
        return std::nullopt;
    }
    if (parser.value(mode) != u"l2tp" && parser.value(mode) != u"pptp") {
        error = QStringLiteral("--mode must be l2tp or pptp");
        return std::nullopt;
    }
    out.pptp = parser.value(mode) == u"pptp";
    const QString policy = parser.value(encryption).trimmed().toLower();
    if (policy == u"none") {
        out.encryptionType = ras::ET_None;
    } else if (policy == u"optional") {
        out.encryptionType = ras::ET_Optional;
    } else if (policy == u"require") {
        out.encryptionType = ras::ET_RequireMax;
    } else {
        error = QStringLiteral("--encryption must be none, optional or require");
        return std::nullopt;
    }
    if (parser.isSet(defaultRoute) && parser.isSet(noDefaultRoute)) {
        error = QStringLiteral("--default-route and --no-default-route exclude each other");
        return std::nullopt;
    }
    const auto options = authOptions(parser.value(auth), error);
    if (!options)
        return std::nullopt;
    out.entryOptions = *options;
    if (parser.isSet(defaultRoute))
        out.entryOptions |= ras::RASEO_RemoteDefaultGateway;
    bool ok = true;
    uint portNumber = out.pptp ? 1723 : 1701;
    if (parser.isSet(port))
        portNumber = parser.value(port).toUInt(&ok);
    if (!ok || portNumber == 0 || portNumber > 65535) {
        error = QStringLiteral("--port must be a number from 1 to 65535");
        return std::nullopt;
    }
    out.port = static_cast<std::uint16_t>(portNumber);
    if (parser.isSet(upFor)) {
        const int seconds = parser.value(upFor).toInt(&ok);
        if (!ok || seconds < 0 || seconds > 24 * 3600) {
            error = QStringLiteral("--up-for must be a number of seconds from 0 to 86400");
            return std::nullopt;
        }
        out.upForSeconds = seconds;
    }
    out.killSwitch = parser.isSet(killSwitch);
    out.redial = parser.isSet(redial);
    out.allowedHosts = parser.values(allow);
    if (out.allowedHosts.size() > 16) {
        error = QStringLiteral("at most 16 --allow hosts");
        return std::nullopt;
    }
    out.pingAddress = parser.value(ping).trimmed();
    out.pingCount = parser.value(count).toInt(&ok);
    if (!ok || out.pingCount < 1 || out.pingCount > 100000) {
        error = QStringLiteral("--count must be a number from 1 to 100000");
        return std::nullopt;
    }
    if (parser.isSet(passwordFile)) {
        QFile file(parser.value(passwordFile));
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read the password file: %1").arg(file.errorString());
            return std::nullopt;
        }
        out.password = firstLine(file);
    } else {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read the password from standard input");
            return std::nullopt;
        }
        out.password = firstLine(in);
    }
    if (out.password.isEmpty()) {
        error = QStringLiteral("the password is empty");
        return std::nullopt;
    }
    return out;
}

} // namespace vantor::dialcli
