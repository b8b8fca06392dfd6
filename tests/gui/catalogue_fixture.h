#pragma once

// The main window's shell with the line catalogue wired in, over real parts (see shell_fixture.h)
// and an ICMP echo whose replies are scripted. Catalogue texts are written as the service writes
// them, with encoded line addresses.

#include "app/catalogue_subsystem.h"
#include "catalogue/area_bar.h"
#include "catalogue/batch_test_toggle.h"
#include "catalogue/catalogue_controller.h"
#include "catalogue/line_tree_model.h"
#include "catalogue/line_tree_view.h"
#include "catalogue/speed_test_command.h"
#include "catalogue/speed_test_window.h"
#include "gui/shell_fixture.h"
#include "service/line_encoding.h"
#include "support/registry_store.h"
#include "support/scripted_echo.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <optional>

// One line of a catalogue text: "name=value" with the address encoded.
struct DemoLine {
    QString name;
    QString address;
    QString rest; // ",online rate,id,mark,0"
};

struct CatalogueFixture : ShellFixture {
    CatalogueFixture() {
        wiring = &shell.adopt(new vantor::CatalogueSubsystem(context, window, &echo));
        // What the demo account's sign-in leaves, without the sign-in window.
        context.results.signedIn = true;
        context.results.user = QStringLiteral("demo");
        context.results.password = QStringLiteral("demo1234");
        context.results.keys = vantor::deriveSignInKeys(
            context.results.user, context.results.password, settings.protocol);
    }
    // The subsystem's probes use `echo`, which goes before the shell.
    ~CatalogueFixture() { delete wiring; }

    // A value as the service writes it: the encoded address, then the other fields.
    QString value(const QString& address, const QString& rest = QStringLiteral(",98%,1,1,0")) {
        return vantor::encodeLineAddress(address, settings.protocol) + rest;
    }

    // Four areas: three lines in America, three in Japan, none in Korea, two in Hong Kong.
    QString demoText() {
        return QStringLiteral("[美国]\n"
                              "美国洛杉矶01=%1\n"
                              "美国纽约02=%2\n"
                              "美国达拉斯03=%3\n"
                              "[日本]\n"
                              "日本东京01=%4\n"
                              "Tokyo Osaka02=%5\n"
                              "日本东京03=%6\n"
                              "[韩国]\n"
                              "[香港]\n"
                              "香港01=%7\n"
                              "香港02=%8\n")
            .arg(value("10.0.0.1", ",98%,1,1,0"), value("10.0.0.2", ",95%,2,2,0"),
                 value("10.0.0.3", ",90%,3,3,0"), value("10.0.1.1", ",97%,4,4,0"),
                 value("10.0.1.2", ",93%,5,2,0"), value("10.0.1.3", ",88%,6,5,0"),
                 value("10.0.2.1", ",99%,7,6,0"), value("10.0.2.2", ",96%,8,7,0"));
    }

    // Stored values of the last area and line; nothing for a value that is not there.
    void storeLast(const std::optional<QString>& area, const std::optional<QString>& line) {
        const QString key = QStringLiteral("SOFTWARE\\vantorpub");
        QVERIFY(registry.createKey(vantor::RegistryRoot::LocalMachine, key));
        if (area)
            registry.setValue(vantor::RegistryRoot::LocalMachine, key,
                              QStringLiteral("AREACombobox2"),
                              vantor::RegistryValue::string(*area));
        if (line)
            registry.setValue(vantor::RegistryRoot::LocalMachine, key,
                              QStringLiteral("IPCombobox2"), vantor::RegistryValue::string(*line));
    }

    std::optional<vantor::RegistryValue> stored(const QString& name) const {
        return registry.value(vantor::RegistryRoot::LocalMachine,
                              QStringLiteral("SOFTWARE\\vantorpub"), name);
    }

    // The main window's first show with this catalogue as the sign-in's reply.
    void firstShow(const QString& catalogueText) {
        context.results.catalogueText = catalogueText;
        shell.FormShow();
        shell.mainshowTimer();
    }

    const vantor::MainControls& c() const { return window.controls(); }
    vantor::AreaBar& bar() const { return *qobject_cast<vantor::AreaBar*>(c().sb); }
    vantor::LineTreeView& tree() const { return *vantor::LineTreeView::of(c().vt1); }
    vantor::LineTreeModel& lines() const { return tree().lines(); }
    vantor::CatalogueController& catalogue() { return wiring->catalogue(); }

    // The names in the tree, top to bottom.
    QStringList treeNames() const {
        QStringList names;
        for (int row = 0; row < lines().rowCount(); ++row)
            names << lines().record(row).name;
        return names;
    }
    QStringList lineListItems() const {
        QStringList items;
        for (int i = 0; i < c().IPAddrTxt->count(); ++i)
            items << c().IPAddrTxt->itemText(i);
        return items;
    }
    QStringList titleCaptions() const {
        QStringList captions;
        for (const vantor::AreaTitle* title : bar().titles())
            captions << title->text();
        return captions;
    }

    vantor::test::ScriptedEcho echo;
    vantor::CatalogueSubsystem* wiring = nullptr;
};
