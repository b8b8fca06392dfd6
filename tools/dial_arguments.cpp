/*
 * Turns the program's arguments into settings for one of two forms: dialing a given server, or
 * signing in to an account and changing its lines. parseCommandLine declares the options of both
 * forms, lets the presence of --account choose, refuses options of the other form and passes the
 * parser on to the function that checks the values. On success exactly one half of the CommandLine
 * is filled. A refusal travels up as an empty optional with its message in error. The password is
 * read last, so nobody is asked for one when another argument is wrong.
 */
#include "dial_arguments.h"

#include "password_prompt.h"
#include "support/dialup_port.h"

#include <QCommandLineParser>

namespace vantor::dialcli {

namespace {

// Builds a bit mask from a comma list, ignoring case and surrounding spaces: "pap, CHAP" gives the
// PAP and CHAP bits, and a repeated name changes nothing. One unknown name refuses the whole list.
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
    // Reached with an empty list or one of bare commas, since empty parts are skipped. A part
    // holding only a space is not skipped and fails above as unknown.
    if (options == 0) {
        error = QStringLiteral("--auth names no authentication protocol");
        return std::nullopt;
    }
    return options;
}

// Without a value name the option is a plain flag. With one but no default, the parser returns an
// empty string when the option is not given, and the checks further down rely on that.
QCommandLineOption option(const char* name, const char* description, const char* value = nullptr,
                          const char* defaultValue = nullptr) {
    if (!value)
        return QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(description));
    return QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(description),
                              QString::fromLatin1(value),
                              defaultValue ? QString::fromLatin1(defaultValue) : QString());
}

// Every option of both forms; each form refuses the other's.
struct Options {
    // The --server form.
    QCommandLineOption server = option("server", "Server to dial.", "host");
    QCommandLineOption user = option("user", "User name.", "name");
    QCommandLineOption auth =
        option("auth", "Accepted authentication: pap,chap,mschapv2.", "list", "pap,chap,mschapv2");
    QCommandLineOption encryption =
        option("encryption",
               "Data encryption: none, optional (MPPE when the server offers it, the default) or "
               "require (128-bit MPPE, which needs mschapv2).",
               "policy", "optional");
    QCommandLineOption defaultRoute = option("default-route", "Send all IPv4 through the tunnel.");
    QCommandLineOption noDefaultRoute =
        option("no-default-route", "Leave the routes alone (the default).");
    QCommandLineOption port =
        option("port", "The server's port (default 1701 for l2tp, 1723 for pptp).", "port");
    QCommandLineOption upFor =
        option("up-for", "Hang up after this many seconds connected.", "seconds");
    QCommandLineOption ping =
        option("ping", "Ping this address through the tunnel (\"peer\": the far end of the link).",
               "address");
    QCommandLineOption count = option("count", "How many pings (default 4).", "n", "4");
    QCommandLineOption allow = option(
        "allow", "A host reachable outside the tunnel with --kill-switch (repeatable).", "host");
    // The --account form.
    QCommandLineOption account = option(
        "account", "Sign in to the account service as this account and change lines.", "name");
    QCommandLineOption area = option(
        "area", "The area to dial, by its name in either language (default: the first).", "area");
    QCommandLineOption line = option(
        "line", "The line to dial first, by its name (default: the area's first line).", "name");
    QCommandLineOption changeEvery = option(
        "change-every", "Change to the area's next line this often (40 s at least).", "seconds");
    QCommandLineOption json = option("json", "Print each event as one JSON object per line.");
    // Both.
    QCommandLineOption config =
        option("config",
               "The settings file (default: $VANTOR_CONFIG, then "
               "$XDG_CONFIG_HOME/vantor/vantor.conf, then the installed one).",
               "file");
    QCommandLineOption mode = option("mode", "Tunnel kind: l2tp or pptp.", "mode");
    QCommandLineOption passwordFile =
        option("password-file",
               "File whose first line is the password (default: standard input, asked for "
               "without echo on a terminal).",
               "file");
    QCommandLineOption killSwitch =
        option("kill-switch", "Block all traffic outside the tunnel from the dial until the end, "
                              "but for the carrier to the server, the --allow hosts (with "
                              "--account: the account service) and the local network.");
    QCommandLineOption redial = option(
        "redial", "After a drop, dial again (--server: with pauses from 1 s growing to 30 s).");

    // This list and accountOnly serve twice: they register the options with the parser and name
    // what the other form must refuse. A new option has to go into one of them or into the shared
    // list in parseCommandLine, or the parser will not know it.
    QList<QCommandLineOption> serverOnly() const {
        return {server, user,  auth, encryption, defaultRoute, noDefaultRoute,
                port,   upFor, ping, count,      allow};
    }
    QList<QCommandLineOption> accountOnly() const {
        return {account, area, line, changeEvery, json};
    }
};

// The first option of `options` that is set, by name; empty when none is.
QString firstSet(const QCommandLineParser& parser, const QList<QCommandLineOption>& options) {
    // isSet ignores defaults, so --auth, --encryption and --count count only when they were really
    // typed. If several are set, the first in list order is reported.
    for (const QCommandLineOption& o : options)
        if (parser.isSet(o))
            return o.names().first();
    return {};
}

// The prompt is used only when standard input is read. Either source reports its own failure
// through error; an empty password is refused here for both.
std::optional<QString> readPassword(const QCommandLineParser& parser, const Options& o,
                                    const QString& prompt, QString& error) {
    std::optional<QString> password = parser.isSet(o.passwordFile)
                                          ? passwordFromFile(parser.value(o.passwordFile), error)
                                          : passwordFromStandardInput(prompt, error);
    if (password && password->isEmpty()) {
        error = QStringLiteral("the password is empty");
        return std::nullopt;
    }
    return password;
}

std::optional<DialArguments> dialArguments(const QCommandLineParser& parser, const Options& o,
                                           QString& error) {
    DialArguments out;
    // The server name is trimmed but the user name is taken exactly as typed, spaces included.
    out.server = parser.value(o.server).trimmed();
    out.userName = parser.value(o.user);
    if (out.server.isEmpty() || out.userName.isEmpty()) {
        error = QStringLiteral("--server and --user are required");
        return std::nullopt;
    }
    // --mode has no default, so in this form leaving it out gives an empty string and is refused.
    // The comparison is exact: "L2TP" fails, while --encryption below accepts any case.
    if (parser.value(o.mode) != u"l2tp" && parser.value(o.mode) != u"pptp") {
        error = QStringLiteral("--mode must be l2tp or pptp");
        return std::nullopt;
    }
    out.pptp = parser.value(o.mode) == u"pptp";
    const QString policy = parser.value(o.encryption).trimmed().toLower();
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
    if (parser.isSet(o.defaultRoute) && parser.isSet(o.noDefaultRoute)) {
        error = QStringLiteral("--default-route and --no-default-route exclude each other");
        return std::nullopt;
    }
    const auto options = authOptions(parser.value(o.auth), error);
    if (!options)
        return std::nullopt;
    // The authentication bits and the default-gateway bit share one mask, so the gateway is added
    // to it and must not overwrite it.
    out.entryOptions = *options;
    if (parser.isSet(o.defaultRoute))
        out.entryOptions |= ras::RASEO_RemoteDefaultGateway;
    // Starts as true so that the default port, which is never parsed, passes the check below.
    bool ok = true;
    uint portNumber = out.pptp ? 1723 : 1701;
    if (parser.isSet(o.port))
        portNumber = parser.value(o.port).toUInt(&ok);
    // The number is still 32 bits wide here, so 70000 is refused; after the cast to 16 bits it
    // would have become 4464. Negative numbers and text fail in toUInt.
    if (!ok || portNumber == 0 || portNumber > 65535) {
        error = QStringLiteral("--port must be a number from 1 to 65535");
        return std::nullopt;
    }
    out.port = static_cast<std::uint16_t>(portNumber);
    if (parser.isSet(o.upFor)) {
        const int seconds = parser.value(o.upFor).toInt(&ok);
        // The upper limit is one day, 24 * 3600 = 86400 s. Zero is accepted.
        if (!ok || seconds < 0 || seconds > 24 * 3600) {
            error = QStringLiteral("--up-for must be a number of seconds from 0 to 86400");
            return std::nullopt;
        }
        out.upForSeconds = seconds;
    }
    out.killSwitch = parser.isSet(o.killSwitch);
    out.redial = parser.isSet(o.redial);
    out.allowedHosts = parser.values(o.allow);
    if (out.allowedHosts.size() > 16) {
        error = QStringLiteral("at most 16 --allow hosts");
        return std::nullopt;
    }
    out.pingAddress = parser.value(o.ping).trimmed();
    // Checked even without --ping, so a bad --count is refused although no ping was asked for.
    // When it is not given, the declared default "4" is parsed here.
    out.pingCount = parser.value(o.count).toInt(&ok);
    if (!ok || out.pingCount < 1 || out.pingCount > 100000) {
        error = QStringLiteral("--count must be a number from 1 to 100000");
        return std::nullopt;
    }
    std::optional<QString> password =
        readPassword(parser, o, QStringLiteral("Password for %1: ").arg(out.userName), error);
    if (!password)
        return std::nullopt;
    out.password = *password;
    return out;
}

// The longest period taken: the timer's interval must stay within an int of milliseconds.
constexpr int LongestChangeSeconds = 2'000'000;
// The shortest: the automatic change waits (its interval - 10) s of at least 30 s.
constexpr int ShortestChangeSeconds = 40;

// Does for the --account form what dialArguments does for --server, but the mode may be left out.
// Area and line names are only trimmed, not looked up, so a misspelt name passes.
std::optional<ChangerArguments> changerArguments(const QCommandLineParser& parser, const Options& o,
                                                 QString& error) {
    ChangerArguments out;
    out.account = parser.value(o.account).trimmed();
    if (out.account.isEmpty()) {
        error = QStringLiteral("--account names no account");
        return std::nullopt;
    }
    // The default is supplied here and not in the option's declaration, because the --server form
    // insists on an explicit mode.
    const QString mode = parser.isSet(o.mode) ? parser.value(o.mode) : QStringLiteral("l2tp");
    if (mode != u"l2tp" && mode != u"pptp") {
        error = QStringLiteral("--mode must be l2tp or pptp");
        return std::nullopt;
    }
    out.pptp = mode == u"pptp";
    out.area = parser.value(o.area).trimmed();
    out.line = parser.value(o.line).trimmed();
    if (parser.isSet(o.changeEvery)) {
        bool ok = false;
        const int seconds = parser.value(o.changeEvery).toInt(&ok);
        // At the upper limit 2,000,000 s make 2,000,000,000 ms, just below the int maximum of
        // 2,147,483,647. At the lower one, 40 - 10 leaves the 30 s wait, so 39 is refused.
        if (!ok || seconds < ShortestChangeSeconds || seconds > LongestChangeSeconds) {
            error = QStringLiteral("--change-every must be a number of seconds from %1 to %2")
                        .arg(ShortestChangeSeconds)
                        .arg(LongestChangeSeconds);
            return std::nullopt;
        }
        out.changeEverySeconds = seconds;
    }
    out.redial = parser.isSet(o.redial);
    out.killSwitch = parser.isSet(o.killSwitch);
    out.json = parser.isSet(o.json);
    std::optional<QString> password =
        readPassword(parser, o, QStringLiteral("Password for %1: ").arg(out.account), error);
    if (!password)
        return std::nullopt;
    // The window signs in with the trimmed password too.
    out.password = password->trimmed();
    // A second check is needed after trimming: a password of spaces passes the one in readPassword
    // and becomes empty only here.
    if (out.password.isEmpty()) {
        error = QStringLiteral("the password is empty");
        return std::nullopt;
    }
    return out;
}

} // namespace

// The first element of the list must be the program name, which the parser skips. An empty result
// does not always mean a mistake, since --help ends the same way.
std::optional<CommandLine> parseCommandLine(const QStringList& arguments, QString& error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Dials an L2TP or PPTP server through the dial-up layer and reports each step (--server), "
        "or signs in to the account service and dials and changes its lines (--account)."));
    const Options o;
    parser.addOptions(
        o.serverOnly() + o.accountOnly() +
        QList<QCommandLineOption>{o.config, o.mode, o.passwordFile, o.killSwitch, o.redial});
    parser.addHelpOption();
    // parse() leaves reporting to the caller, whereas process() would print the message and end
    // the program itself.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    // The help text is returned through error. An unknown option on the same line has already been
    // refused above, so help appears only if the rest parses.
    if (parser.isSet(QStringLiteral("help"))) {
        error = parser.helpText();
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments()[0]);
        return std::nullopt;
    }
    CommandLine out;
    // Presence alone decides: --account with an empty name still selects this form and is refused
    // in changerArguments. With --port added, the message is "--port does not go with --account".
    if (parser.isSet(o.account)) {
        if (const QString other = firstSet(parser, o.serverOnly()); !other.isEmpty()) {
            error = QStringLiteral("--%1 does not go with --account").arg(other);
            return std::nullopt;
        }
        out.changer = changerArguments(parser, o, error);
        if (!out.changer)
            return std::nullopt;
        return out;
    }
    if (const QString other = firstSet(parser, o.accountOnly()); !other.isEmpty()) {
        error = QStringLiteral("--%1 needs --account").arg(other);
        return std::nullopt;
    }
    // Also reached with no options at all, in which case the complaint is about the required
    // --server and --user.
    out.dial = dialArguments(parser, o, error);
    if (!out.dial)
        return std::nullopt;
    return out;
}

// Accepts the --server form only. An --account line is parsed in full first, including reading its
// password, and is then turned down because its dial half is empty.
std::optional<DialArguments> parseDialArguments(const QStringList& arguments, QString& error) {
    std::optional<CommandLine> line = parseCommandLine(arguments, error);
    if (!line)
        return std::nullopt;
    if (!line->dial) {
        error = QStringLiteral("--server and --user are required");
        return std::nullopt;
    }
    return line->dial;
}

} // namespace vantor::dialcli
