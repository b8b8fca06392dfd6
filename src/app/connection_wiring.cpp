#include "app/connection_wiring.h"

#include "app/catalogue_subsystem.h"
#include "app/guarded_handler.h"
#include "app/main_window.h"
#include "app/main_window_shell.h"
#include "app/shell_context.h"
#include "app/shell_log.h"
#include "app/tray_controller.h"
#include "catalogue/batch_test_toggle.h"
#include "catalogue/catalogue_controller.h"
#include "netconf/bypass_routes.h"
#include "netconf/network_configuration.h"
#include "service/derived_keys.h"
#include "vpn/browser_cleanup.h"
#include "vpn/connection_controller.h"
#include "vpn/l2tp_preparation.h"
#include "windows/message_box.h"

#include <QAction>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace vantor {

namespace {

ConnectionViews connectionViews(const Tfrmmain& window) {
    const MainControls& c = window.controls();
    const MainTimers& t = window.timers();
    ConnectionViews v;
    v.IPAddrTxt = c.IPAddrTxt;
    v.AreaTxt2 = c.AreaTxt2;
    v.routetype = c.routetype;
    v.sCheckBox1 = c.sCheckBox1;
    v.btn_conn = c.btn_conn;
    v.rb_pptp = c.rb_pptp;
    v.rb_lp2p = c.rb_lp2p;
    v.cesu = c.cesu;
    v.btn_speed = c.btn_speed;
    v.vt1 = c.vt1;
    v.linenametxt = c.linenametxt;
    v.linenamesearch = c.linenamesearch;
    v.btn_disconn = c.btn_disconn;
    v.com_game = c.com_game;
    v.btn_zz = c.btn_zz;
    v.statuslabel = c.statuslabel;
    v.linelabel = c.linelabel;
    v.datalabel = c.datalabel;
    v.protocollabel = c.protocollabel;
    v.statePanel = c.StatusBar1Panels[0];
    v.statisticsPanel = c.StatusBar1Panels[1];
    v.dialupstatus = t.dialupstatus;
    v.dialupcheck = t.dialupcheck;
    v.Timer2 = t.Timer2;
    v.rast12 = t.rast12;
    v.autodialstatus = t.autodialstatus;
    v.statuscheck = t.statuscheck;
    v.datecheck = t.datecheck;
    v.autochangeline = t.autochangeline;
    v.onechangetime = t.onechangetime;
    return v;
}

ConnectionHooks connectionHooks(const ConnectionParts& p) {
    ShellContext& context = p.context;
    Tfrmmain* window = &p.window;
    ConnectionHooks h;
    h.account = [&context] {
        return SignedInAccount{context.results.user, context.results.password,
                               context.results.summary};
    };
    CatalogueController* catalogue = &p.catalogue.catalogue();
    h.catalogueValue = [catalogue](const QString& area, const QString& line) {
        return catalogue->catalogue().value(area, line).value_or(QString());
    };
    h.checkCode = [&context] {
        return checkCode(context.results.checkKeys.firstKey, context.results.checkKeys.secondKey,
                         context.settings.protocol);
    };
    h.lineDetails = [&context](const QString& server, const QString& user, const QString& password,
                               const QString& code) {
        return context.service.lineDetails(server, user, password, code);
    };
    L2tpPreparation* l2tp = &p.l2tp;
    h.prepareL2tp = [l2tp] { return l2tp->checkReadiness(); };
    BypassRoutes* routes = &p.netconf.routes();
    h.applyRoutes = [routes] { routes->addRoutes(); };
    h.removeRoutes = [routes] { routes->removeRoutes(); };
    BatchTestToggle* batch = &p.catalogue.batchTest();
    h.stopBatchTest = [batch] { batch->stopWhenOnline(); };
    h.resetExpiryReminders = p.resetExpiryReminders;
    TrayController* tray = &p.shell.tray();
    h.trayBalloon = [tray](const QString& title, const QString& text) {
        tray->showBalloon(title, text);
    };
    h.trayHint = [tray](const QString& hint) { tray->enable(hint); };
    h.minimizeToTray = [tray] { tray->minimizeToTray(); };
    h.windowCaption = [window] { return window->windowTitle(); };
    h.messageBox = [&context, window](const QString& text) {
        context.messages.show(window, MessageBoxes::Icon::None, MessageBoxes::Buttons::Ok,
                              context.state.title, text);
    };
    h.warningBox = [&context, window](const QString& text) {
        context.messages.show(window, MessageBoxes::Icon::Warning, MessageBoxes::Buttons::Ok,
                              context.state.title, text);
    };
    BrowserCleanup* cleanup = &p.cleanup;
    h.cleanCookies = [cleanup] { cleanup->cleanCookies(); };
    h.cleanCache = [cleanup] { cleanup->cleanCache(); };
    h.countryCode = [] { return localeCountryCode(); };
    h.guardHosts = [&context] {
        const ServiceHosts& hosts = context.settings.hosts;
        QStringList reachable;
        for (const QString& host : {hosts.check, hosts.system, hosts.account, hosts.banner,
                                    hosts.bulletin, context.results.bypassAddress})
            if (!host.trimmed().isEmpty() && !reachable.contains(host.trimmed()))
                reachable << host.trimmed();
        return reachable;
    };
    return h;
}

} // namespace

unsigned localeCountryCode() {
    switch (QLocale::system().territory()) {
    case QLocale::China:
        return 86;
    case QLocale::Taiwan:
        return 886;
    case QLocale::HongKong:
        return 852;
    case QLocale::Macao:
        return 853;
    case QLocale::Japan:
        return 81;
    case QLocale::SouthKorea:
        return 82;
    case QLocale::Singapore:
        return 65;
    case QLocale::UnitedStates:
    case QLocale::Canada:
        return 1;
    case QLocale::UnitedKingdom:
        return 44;
    case QLocale::Germany:
        return 49;
    case QLocale::France:
        return 33;
    default:
        return 0;
    }
}

std::unique_ptr<ConnectionController> makeConnectionController(const ConnectionParts& p,
                                                               QObject* owner) {
    auto controller = std::make_unique<ConnectionController>(
        connectionViews(p.window), p.context.language, p.dialup, p.context.settings.protocol,
        p.record, p.runtime, connectionHooks(p));
    if (const QStringList missing = controller->missingHooks(); !missing.isEmpty())
        qCWarning(lcShell) << "connection hooks not filled:" << missing;
    ConnectionController* c = controller.get();
    const MainControls& controls = p.window.controls();
    const MainTimers& timers = p.window.timers();
    const auto onClick = [owner](QPushButton* button, const char* name, auto handler) {
        QObject::connect(button, &QPushButton::clicked, owner, guarded(lcShell, name, handler));
    };
    onClick(controls.btn_conn, "btn_connClick", [c] { c->btn_connClick(); });
    onClick(controls.btn_conn2, "btn_conn2Click", [c] { c->btn_conn2Click(); });
    onClick(controls.btn_disconn, "btn_disconnClick", [c] { c->btn_disconnClick(); });
    QObject::connect(controls.rb_pptp, &QRadioButton::clicked, owner,
                     guarded(lcShell, "rb_pptpClick", [c] { c->rb_pptpClick(); }));
    QObject::connect(controls.rb_lp2p, &QRadioButton::clicked, owner,
                     guarded(lcShell, "rb_lp2pClick", [c] { c->rb_lp2pClick(); }));
    const auto onTick = [owner](QTimer* timer, const char* name, auto handler) {
        QObject::connect(timer, &QTimer::timeout, owner, guarded(lcShell, name, handler));
    };
    onTick(timers.dialupstatus, "dialupstatusTimer", [c] { c->dialupstatusTimer(); });
    onTick(timers.dialupcheck, "dialupcheckTimer", [c] { c->dialupcheckTimer(); });
    onTick(timers.Timer2, "Timer2Timer", [c] { c->Timer2Timer(); });
    onTick(timers.rast12, "rast12Timer", [c] { c->rast12Timer(); });
    onTick(timers.autodialstatus, "autodialstatusTimer", [c] { c->autodialstatusTimer(); });
    onTick(timers.autochangeline, "autochangelineTimer", [c] { c->autochangelineTimer(); });
    onTick(timers.onechangetime, "onechangetimeTimer", [c] { c->onechangetimeTimer(); });
    QObject::connect(p.window.menus().onechangeline, &QAction::triggered, owner,
                     guarded(lcShell, "onechangelineClick", [c] { c->onechangelineClick(); }));
    p.catalogue.catalogue().setConnectCommand([c] { c->btn_connClick(); });
    return controller;
}

} // namespace vantor
