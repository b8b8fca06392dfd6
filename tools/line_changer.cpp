#include "line_changer.h"

#include "changer_services.h"
#include "event_printer.h"
#include "headless_sign_in.h"
#include "line_choice.h"
#include "platform/linux/dialup/linux_dialup.h"
#include "platform/linux/network/network_privileges_choice.h"
#include "platform/linux/text/iconv_ansi_codec.h"
#include "platform/linux/text/opencc_traditional.h"
#include "printed_connection_view.h"
#include "service/account_status_checks.h"
#include "service/derived_keys.h"
#include "service/service_requests.h"
#include "service/sign_in_steps.h"
#include "signal_watch.h"
#include "support/client_version.h"
#include "support/language.h"
#include "support/settings.h"
#include "vpn/connection_controller.h"
#include "vpn/connection_timers.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <optional>

namespace vantor::dialcli {

namespace {

// Exit statuses beside 0 (stopped as asked) and 2 (unusable command line or set-up).
constexpr int LinkLost = 1;
constexpr int ServiceOrdered = 3;

// The interface language of the texts the service and the connection give: Chinese for a
// Chinese locale (Traditional where it is written so), English otherwise.
int languageOfLocale() {
    const QLocale locale = QLocale::system();
    if (locale.language() != QLocale::Chinese)
        return Language::English;
    return locale.script() == QLocale::TraditionalChineseScript ? Language::Traditional
                                                                : Language::Simplified;
}

// The advanced preferences as the command line sets them: the automatic change for
// --change-every (its timer runs every acltime + 10 s), the one-key change for SIGUSR1, no
// browser cleanup, no tray.
RuntimeSettings runtimeSettings(const ChangerArguments& arguments) {
    const QString on = QStringLiteral("2"), off = QStringLiteral("1");
    RuntimeSettings runtime;
    runtime.aclcheck = arguments.changeEverySeconds ? on : off;
    runtime.acltime = arguments.changeEverySeconds
                          ? QString::number(*arguments.changeEverySeconds - 10)
                          : QString();
    runtime.acldelcheck = off;
    runtime.shortcutkeycheck = on;
    runtime.shortcutdelcheck = off;
    runtime.redialcheck = arguments.redial ? on : off;
    runtime.taskmincheck = off;
    runtime.killswitchcheck = arguments.killSwitch ? on : off;
    return runtime;
}

// The catalogue in the other language of the two the service writes area names in, for an area
// or line named in that language.
Catalogue otherLanguageCatalogue(const Settings& settings, const ServiceRequests& service,
                                 const SignInResults& results, const Language& language,
                                 const TraditionalConverter& converter, const AnsiCodec& codec) {
    Language other(converter);
    other.setIndex(language.index() == Language::English ? Language::Simplified
                                                         : Language::English);
    ServiceRequests otherService(settings.hosts, other, codec);
    otherService.setNodes(service.nodes());
    return Catalogue::parse(otherService.catalogue(results.keys.catalogueToken, results.user));
}

// The run after the sign-in: the connection core, the account checks on its timers, the
// signals, and when the changer ends.
class ChangerRun : public QObject {
public:
    ChangerRun(ConnectionController& controller, ConnectionRecord& record,
               const ChangerArguments& arguments, EventPrinter& printer)
        : m_controller(controller), m_record(record), m_arguments(arguments), m_printer(printer) {}

    // The first connect; false when it did not even start a dial (its reason was printed).
    bool start() {
        m_controller.btn_connClick();
        return m_record.connected || m_controller.timers().dialupstatus->isActive();
    }

    // SIGINT or SIGTERM: the disconnect procedure, then the end.
    void stop() {
        if (m_stopping)
            return;
        m_stopping = true;
        m_controller.btn_disconnClick();
        finish(0);
    }

    // SIGUSR1: the one-key change, with its waits, order and cooldown.
    void change() {
        if (!m_stopping)
            m_controller.onechangelineClick();
    }

    // The account checks end the connection on the service's order (expired, used up, one
    // computer too many); their message follows, then the end.
    void disconnectOnOrder() {
        m_ordered = true;
        m_controller.btn_disconnClick();
    }
    void tell(const QString& text) {
        m_printer.message(text);
        if (m_ordered && !m_stopping) {
            m_stopping = true;
            finish(ServiceOrdered);
        }
    }

    // A link lost, or a dial that ended without one: the changer ends when nothing is to follow,
    // as the window would then stay idle. The automatic change always dials the next line, the
    // redial follows a drop.
    void linkLost(bool dropped) {
        if (m_stopping || m_arguments.changeEverySeconds || (dropped && m_arguments.redial))
            return;
        m_stopping = true;
        finish(LinkLost);
    }

    // The end asked for, and its status: the event loop may not run yet (a signal inside the
    // first connect's waits), and it forgets an exit asked for before it starts.
    bool finished() const { return m_exitCode.has_value(); }
    int exitCode() const { return m_exitCode.value_or(0); }

private:
    ConnectionController& m_controller;
    ConnectionRecord& m_record;
    const ChangerArguments& m_arguments;
    EventPrinter& m_printer;
    bool m_stopping = false;
    bool m_ordered = false;
    std::optional<int> m_exitCode;

    void finish(int code) {
        m_exitCode = code;
        QCoreApplication::exit(code);
    }
};

AccountStatusHooks statusHooks(ChangerRun& run, ConnectionRecord& record,
                               const SignInResults& results) {
    AccountStatusHooks h;
    h.connection = [&record] {
        return ReportedConnection{record.handle, record.entryName, record.serverAddress,
                                  record.connectionId, record.dialStartTime};
    };
    h.storeServerAddress = [&record](const QString& address) { record.serverAddress = address; };
    h.account = [&results] {
        return ReportingAccount{results.user, results.password, results.publicAddress,
                                results.announcedVersion};
    };
    h.disconnect = [&run] { run.disconnectOnOrder(); };
    h.setStatusLabel = [](const QString&) {};
    h.messageBox = [&run](const QString& text) { run.tell(text); };
    // The expiry reminder is worth a line too; the update reminder's timer never runs here.
    h.trayBalloon = [&run](const QString& title, const QString& text) {
        run.tell(title + QStringLiteral(": ") + text);
    };
    h.stopUpdateReminder = [] {};
    return h;
}

// For tests, which cannot wait a quarter of an hour: both checks at this many milliseconds.
void applyCheckIntervalOverride(const ConnectionTimers& timers) {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("VANTOR_DIAL_CHECK_MS", &ok);
    if (!ok || ms < 100)
        return;
    timers.statuscheck->setInterval(ms);
    timers.datecheck->setInterval(ms);
}

} // namespace

int runLineChanger(const ChangerArguments& arguments, SignalWatch& signalWatch) {
    const SettingsResult loaded = loadSettings(QCoreApplication::arguments());
    if (!loaded.settings) {
        std::fprintf(stderr, "vantor-dial: %s\n", qPrintable(loaded.error));
        return 2;
    }
    const Settings& settings = *loaded.settings;
    IconvAnsiCodec codec(settings.system.ansiCodepage);
    OpenccTraditional converter;
    Language language(converter);
    language.setIndex(languageOfLocale());
    ServiceRequests service(settings.hosts, language, codec);
    SignInResults results;
    SignInSteps steps(service, results, settings.protocol);
    EventPrinter printer(arguments.json);

    // A stop asked for while signing in ends the sign-in's waits and the program.
    bool stopped = false;
    const QMetaObject::Connection earlyStop =
        QObject::connect(&signalWatch, &SignalWatch::stopAsked, [&stopped, &printer] {
            stopped = true;
            printer.mute();
            QCoreApplication::exit(0);
        });
    if (!signInWithoutWindow(steps, results, language, printer, arguments.account,
                             arguments.password))
        return stopped ? 0 : LinkLost;
    if (stopped)
        return 0;
    // What the main window derives at its first show, for the check code of the line details.
    results.checkKeys =
        deriveCheckKeys(results.keys.nameKey, results.keys.passwordKey, settings.protocol);

    const Catalogue catalogue = Catalogue::parse(results.catalogueText);
    QString problem;
    std::optional<LineChoice> choice =
        chooseLines(catalogue, Catalogue(), arguments.area, arguments.line, problem);
    if (!choice && (!arguments.area.isEmpty() || !arguments.line.isEmpty()) &&
        !catalogue.isEmpty()) {
        const Catalogue other =
            otherLanguageCatalogue(settings, service, results, language, converter, codec);
        choice = chooseLines(catalogue, other, arguments.area, arguments.line, problem);
    }
    if (stopped)
        return 0;
    if (!choice) {
        printer.error(problem);
        return LinkLost;
    }
    QObject::disconnect(earlyStop);

    // The phonebook and the key protecting its credentials live only as long as this run.
    QTemporaryDir phonebookDir;
    if (!phonebookDir.isValid()) {
        std::fprintf(stderr, "vantor-dial: cannot create a temporary phonebook directory: %s\n",
                     qPrintable(phonebookDir.errorString()));
        return 2;
    }
    // Root (or a process with the network capabilities) dials by itself; a user dials through
    // the network broker.
    const NetworkPrivilegesChoice privileges = chooseNetworkPrivileges(settings.system.netdSocket);
    TunnelDialOptions options;
    options.privileges = privileges.privileges;
    const std::unique_ptr<LinuxDialup> dialup = makeTunnelLinuxDialup(
        phonebookDir.path(), phonebookDir.filePath(QStringLiteral("keys")), options);

    PrintedConnectionView view(printer, QStringLiteral("Vantor v") + clientVersion(), choice->area,
                               choice->lines, arguments.pptp ? DialMode::One : DialMode::Two);
    view.startAt(choice->first);
    ChangerServices services(results, catalogue, service, settings.protocol, settings.hosts);
    ConnectionRecord record;
    RuntimeSettings runtime = runtimeSettings(arguments);
    ConnectionController controller(view, services, language, *dialup, settings.protocol, record,
                                    runtime);
    controller.runHandlersOnTicks();

    ChangerRun run(controller, record, arguments, printer);
    view.setLinkLostHandler([&run](bool dropped) {
        // After the core has finished with the event.
        QTimer::singleShot(0, &run, [&run, dropped] { run.linkLost(dropped); });
    });
    AccountStatusChecks checks(service, *dialup, language, settings.protocol.onlineLimitCode,
                               statusHooks(run, record, results));
    services.setExpiryReminderReset([&checks] { checks.resetExpiryReminders(); });
    const ConnectionTimers& timers = controller.timers();
    QObject::connect(timers.statuscheck, &QTimer::timeout, &checks,
                     [&checks] { checks.statuscheckTimer(); });
    QObject::connect(timers.datecheck, &QTimer::timeout, &checks,
                     [&checks] { checks.datecheckTimer(); });
    applyCheckIntervalOverride(timers);
    QObject::connect(&signalWatch, &SignalWatch::stopAsked, &run, [&run] { run.stop(); });
    QObject::connect(&signalWatch, &SignalWatch::changeAsked, &run, [&run] { run.change(); });

    int status = LinkLost; // a first connect that dialed nothing has told why and is idle
    if (run.start() || run.finished())
        status = run.finished() ? run.exitCode() : QCoreApplication::exec();
    // Whatever a change or a redial still started inside the last waits goes too.
    if (record.handle != 0)
        controller.closePreviousConnection();
    dialup->clearGuard();
    return status;
}

} // namespace vantor::dialcli
