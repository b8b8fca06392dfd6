#pragma once

// The main window's connection controls, a line tree of one area, and services that record what
// the connection asked, around a connection controller on any dial-up port. The controls are
// shown through the window's own widget view; only its notices (tray, boxes) are recorded.

#include "app/widget_connection_view.h"
#include "service/line_encoding.h"
#include "support/dialup_port.h"
#include "support/language.h"
#include "support/settings.h"
#include "vpn/connection_controller.h"
#include "vpn/connection_services.h"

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

// The window's controls of the connection, and the connection's timers once it has them.
struct ConnectionFixtureViews : ConnectionWidgets, ConnectionTimers {};

// The main window's connection controls, the line tree of one area, and what the services and
// the notices saw.
struct ConnectionFixture {
    // The window's widget view; what it would show in the tray and in boxes is recorded.
    class RecordingNotices final : public WidgetConnectionView {
    public:
        RecordingNotices(const ConnectionWidgets& widgets, ConnectionFixture& fixture)
            : WidgetConnectionView(widgets), m_fixture(fixture) {}
        void trayBalloon(const QString& title, const QString& text) override {
            m_fixture.balloons << title + "|" + text;
        }
        void trayHint(const QString&) override {}
        void minimizeToTray() override { ++m_fixture.minimized; }
        QString windowCaption() const override { return QStringLiteral("Vantor v6.0"); }
        void messageBox(const QString& text) override { m_fixture.messages << text; }
        void warningBox(const QString& text) override { m_fixture.warnings << text; }

    private:
        ConnectionFixture& m_fixture;
    };

    // What the connection asks, answered from the fixture's fields and counted there.
    class RecordingServices final : public ConnectionServices {
    public:
        explicit RecordingServices(ConnectionFixture& fixture) : f(fixture) {}
        SignedInAccount account() const override { return f.account; }
        QString catalogueValue(const QString& area, const QString& line) const override {
            return area == QLatin1String("Japan") ? f.catalogue.value(line) : QString();
        }
        QString checkCode() const override { return f.checkCode; }
        QString lineDetails(const QString& server, const QString& user, const QString& password,
                            const QString& code) override {
            f.lineDetailsAsked << server + "|" + user + "|" + code;
            return f.lineDetailsRequest ? f.lineDetailsRequest(server, user, password, code)
                                        : f.lineDetailsAnswer;
        }
        L2tpReadiness prepareL2tp() override { return f.readiness; }
        void applyRoutes() override {
            ++f.routesAdded;
            if (f.addRoutes)
                f.addRoutes();
        }
        void removeRoutes() override {
            ++f.routesRemoved;
            if (f.removeRoutes)
                f.removeRoutes();
        }
        void stopBatchTest() override { ++f.batchStops; }
        void resetExpiryReminders() override { ++f.reminderResets; }
        void cleanCookies() override { ++f.cleanups; }
        void cleanCache() override {}
        std::uint32_t countryCode() const override { return 81u; }
        QStringList guardHosts() const override { return {"192.0.2.80", "192.0.2.81"}; }

    private:
        ConnectionFixture& f;
    };

    ConnectionFixture(const ProtocolSettings& settings, const TraditionalConverter& converter,
                      DialupPort& port)
        : language(converter), protocol(settings), dialup(port) {
        language.setIndex(Language::English);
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
        views.rb_pptp->setChecked(true);
        views.sCheckBox1->setChecked(true);
        views.routetype->addItems({"smart", "all"});
        views.btn_disconn->setEnabled(false);
        views.AreaTxt2->addItem(QStringLiteral("Japan"));
        views.vt1->setModel(&tree);
        window.show();

        view = std::make_unique<RecordingNotices>(views, *this);
        controller = std::make_unique<ConnectionController>(*view, services, language, dialup,
                                                            protocol, record, runtime);
        static_cast<ConnectionTimers&>(views) = controller->timers();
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
    // Each timer's tick runs its handler, as the main window has it.
    void connectTimersToHandlers() { controller->runHandlersOnTicks(); }
    bool idleLayout() const {
        return views.btn_conn->isEnabled() && views.vt1->isEnabled() &&
               !views.btn_disconn->isEnabled() && !views.rast12->isActive();
    }

    QWidget window;
    Language language;
    ProtocolSettings protocol;
    ConnectionFixtureViews views;
    QStandardItemModel tree;
    DialupPort& dialup;
    ConnectionRecord record;
    RuntimeSettings runtime{"1", "", "1", "1", "", "1", "1", "", "1", "1"};
    RecordingServices services{*this};
    std::unique_ptr<RecordingNotices> view;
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
