#pragma once

// The main window's connection controls and timers, a line tree of one area, and hooks that
// record what the connection asked, around a connection controller on any dial-up port.

#include "service/line_encoding.h"
#include "support/dialup_port.h"
#include "support/language.h"
#include "support/settings.h"
#include "vpn/connection_controller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <memory>

namespace vantor::test {

// The main window's connection controls, the line tree of one area, and what the hooks saw.
struct ConnectionFixture {
    ConnectionFixture(const ProtocolSettings& settings, const TraditionalConverter& converter,
                      DialupPort& port)
        : language(converter), protocol(settings), dialup(port) {
        language.setIndex(Language::English);
        auto timer = [this](const char* name, int ms) {
            auto* t = new QTimer(&window);
            t->setObjectName(QLatin1String(name));
            t->setInterval(ms);
            return t;
        };
        views.IPAddrTxt = new QComboBox(&window);
        views.AreaTxt2 = new QComboBox(&window);
        views.routetype = new QComboBox(&window);
        views.sCheckBox1 = new QCheckBox(&window);
        views.btn_conn = new QPushButton(&window);
        views.rb_pptp = new QRadioButton(&window);
        views.rb_lp2p = new QRadioButton(&window);
        views.cesu = new QPushButton(&window);
        views.btn_speed = new QPushButton(&window);
        views.vt1 = new QTreeView(&window);
        views.linenametxt = new QLineEdit(&window);
        views.linenamesearch = new QPushButton(&window);
        views.btn_disconn = new QPushButton(&window);
        views.com_game = new QComboBox(&window);
        views.btn_zz = new QPushButton(&window);
        views.statuslabel = new QLabel(&window);
        views.linelabel = new QLabel(&window);
        views.datalabel = new QLabel(&window);
        views.protocollabel = new QLabel(&window);
        views.statePanel = new QLabel(&window);
        views.statisticsPanel = new QLabel(&window);
        views.dialupstatus = timer("dialupstatus", 1000);
        views.dialupcheck = timer("dialupcheck", 14000);
        views.Timer2 = timer("Timer2", 1000);
        views.rast12 = timer("rast12", 4000);
        views.autodialstatus = timer("autodialstatus", 20000);
        views.statuscheck = timer("statuscheck", 218000);
        views.datecheck = timer("datecheck", 900000);
        views.autochangeline = timer("autochangeline", 30000);
        views.onechangetime = timer("onechangetime", 15000);
        views.rb_pptp->setChecked(true);
        views.sCheckBox1->setChecked(true);
        views.routetype->addItems({"smart", "all"});
        views.btn_disconn->setEnabled(false);
        views.AreaTxt2->addItem(QStringLiteral("Japan"));
        views.vt1->setModel(&tree);
        window.show();

        ConnectionHooks hooks;
        hooks.account = [this] { return account; };
        hooks.catalogueValue = [this](const QString& area, const QString& line) {
            return area == QLatin1String("Japan") ? catalogue.value(line) : QString();
        };
        hooks.checkCode = [this] { return checkCode; };
        hooks.lineDetails = [this](const QString& server, const QString& user,
                                   const QString& password, const QString& code) {
            lineDetailsAsked << server + "|" + user + "|" + code;
            return lineDetailsRequest ? lineDetailsRequest(server, user, password, code)
                                      : lineDetailsAnswer;
        };
        hooks.prepareL2tp = [this] { return readiness; };
        hooks.applyRoutes = [this] {
            ++routesAdded;
            if (addRoutes)
                addRoutes();
        };
        hooks.removeRoutes = [this] {
            ++routesRemoved;
            if (removeRoutes)
                removeRoutes();
        };
        hooks.stopBatchTest = [this] { ++batchStops; };
        hooks.resetExpiryReminders = [this] { ++reminderResets; };
        hooks.trayBalloon = [this](const QString& title, const QString& text) {
            balloons << title + "|" + text;
        };
        hooks.trayHint = [](const QString&) {};
        hooks.minimizeToTray = [this] { ++minimized; };
        hooks.windowCaption = [] { return QStringLiteral("Vantor v6.0"); };
        hooks.messageBox = [this](const QString& text) { messages << text; };
        hooks.warningBox = [this](const QString& text) { warnings << text; };
        hooks.cleanCookies = [this] { ++cleanups; };
        hooks.cleanCache = [] {};
        hooks.countryCode = [] { return 81u; };
        hooks.guardHosts = [] { return QStringList{"192.0.2.80", "192.0.2.81"}; };
        controller = std::make_unique<ConnectionController>(views, language, dialup, protocol,
                                                            record, runtime, hooks);
    }

    // A line of the area: its address and mark in the catalogue, its name in the combo and tree.
    void addLine(const QString& name, const QString& address, const QString& mark) {
        catalogue[name] = encodeLineAddress(address, protocol) + ",name,rate," + mark + ",x";
        views.IPAddrTxt->addItem(name);
        tree.appendRow(new QStandardItem(name));
    }
    void selectLine(int row) {
        views.IPAddrTxt->setCurrentIndex(row);
        views.vt1->setCurrentIndex(tree.index(row, 0));
    }
    // Each timer's tick runs its handler, as the main window connects them.
    void connectTimersToHandlers() {
        ConnectionController* c = controller.get();
        const auto onTick = [this](QTimer* timer, auto handler) {
            QObject::connect(timer, &QTimer::timeout, &window, handler);
        };
        onTick(views.dialupstatus, [c] { c->dialupstatusTimer(); });
        onTick(views.dialupcheck, [c] { c->dialupcheckTimer(); });
        onTick(views.Timer2, [c] { c->Timer2Timer(); });
        onTick(views.rast12, [c] { c->rast12Timer(); });
        onTick(views.autodialstatus, [c] { c->autodialstatusTimer(); });
        onTick(views.autochangeline, [c] { c->autochangelineTimer(); });
        onTick(views.onechangetime, [c] { c->onechangetimeTimer(); });
    }
    bool idleLayout() const {
        return views.btn_conn->isEnabled() && views.vt1->isEnabled() &&
               !views.btn_disconn->isEnabled() && !views.rast12->isActive();
    }

    QWidget window;
    Language language;
    ProtocolSettings protocol;
    ConnectionViews views;
    QStandardItemModel tree;
    DialupPort& dialup;
    ConnectionRecord record;
    RuntimeSettings runtime{"1", "", "1", "1", "", "1", "1", "", "1", "1"};
    std::unique_ptr<ConnectionController> controller;
    SignedInAccount account{"alice", "pw 1", "30 days left"};
    QMap<QString, QString> catalogue;
    QString checkCode = QStringLiteral("check-code");
    QString lineDetailsAnswer;
    // When set, the line-details answer comes from here (a real service request) instead.
    std::function<QString(const QString& server, const QString& user, const QString& password,
                          const QString& checkCode)>
        lineDetailsRequest;
    // When set, what applying and removing the routes does besides being counted.
    std::function<void()> addRoutes, removeRoutes;
    L2tpReadiness readiness = L2tpReadiness::Ready;
    QStringList lineDetailsAsked, messages, warnings, balloons;
    int routesAdded = 0, routesRemoved = 0, batchStops = 0, reminderResets = 0, minimized = 0,
        cleanups = 0;
};

} // namespace vantor::test
