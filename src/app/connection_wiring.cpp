#include "app/connection_wiring.h"

#include "app/catalogue_subsystem.h"
#include "app/guarded_handler.h"
#include "app/main_window.h"
#include "app/main_window_shell.h"
#include "app/shell_context.h"
#include "app/shell_log.h"
#include "app/window_connection_services.h"
#include "app/window_connection_view.h"
#include "catalogue/catalogue_controller.h"
#include "netconf/network_configuration.h"
#include "vpn/connection_controller.h"

#include <QAction>
#include <QPushButton>
#include <QRadioButton>

namespace vantor {

namespace {

ConnectionWidgets connectionWidgets(const Tfrmmain& window) {
    const MainControls& c = window.controls();
    ConnectionWidgets w;
    w.IPAddrTxt = c.IPAddrTxt;
    w.AreaTxt2 = c.AreaTxt2;
    w.routetype = c.routetype;
    w.sCheckBox1 = c.sCheckBox1;
    w.btn_conn = c.btn_conn;
    w.rb_pptp = c.rb_pptp;
    w.rb_lp2p = c.rb_lp2p;
    w.cesu = c.cesu;
    w.btn_speed = c.btn_speed;
    w.vt1 = c.vt1;
    w.linenametxt = c.linenametxt;
    w.linenamesearch = c.linenamesearch;
    w.btn_disconn = c.btn_disconn;
    w.com_game = c.com_game;
    w.btn_zz = c.btn_zz;
    w.statuslabel = c.statuslabel;
    w.linelabel = c.linelabel;
    w.datalabel = c.datalabel;
    w.protocollabel = c.protocollabel;
    w.statePanel = c.StatusBar1Panels[0];
    w.statisticsPanel = c.StatusBar1Panels[1];
    return w;
}

} // namespace

WindowConnection makeWindowConnection(const ConnectionParts& p, QObject* owner) {
    WindowConnection connection;
    connection.view = std::make_unique<WindowConnectionView>(connectionWidgets(p.window), p.window,
                                                             p.shell.tray(), p.context.messages,
                                                             p.context.state.title);
    connection.services = std::make_unique<WindowConnectionServices>(
        p.context, p.catalogue.catalogue(), p.catalogue.batchTest(), p.l2tp, p.netconf.routes(),
        p.cleanup);
    connection.services->setExpiryReminderReset(p.resetExpiryReminders);
    connection.controller = std::make_unique<ConnectionController>(
        *connection.view, *connection.services, p.context.language, p.dialup,
        p.context.settings.protocol, p.record, p.runtime);
    ConnectionController* c = connection.controller.get();
    c->runHandlersOnTicks();

    const MainControls& controls = p.window.controls();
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
    QObject::connect(p.window.menus().onechangeline, &QAction::triggered, owner,
                     guarded(lcShell, "onechangelineClick", [c] { c->onechangelineClick(); }));
    p.catalogue.catalogue().setConnectCommand([c] { c->btn_connClick(); });
    return connection;
}

} // namespace vantor
