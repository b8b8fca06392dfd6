// The line tree's pop-up menu: N19 puts the current line's name on the clipboard, N18 runs the
// connect command of whoever owns the connection, N17 is covered with the speed-test window.
#include "gui/catalogue_fixture.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

using namespace vantor;

class LineMenuTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void copyLineName_data();
    void copyLineName();
    void connectRunsTheConnectCommand();
};

void LineMenuTest::copyLineName_data() {
    QTest::addColumn<int>("area");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("copied");
    QTest::newRow("Chinese name") << 0 << 1 << "美国纽约02";
    QTest::newRow("Latin name") << 1 << 1 << "Tokyo Osaka02";
    QTest::newRow("no line selected") << 1 << -1 << "";
}

void LineMenuTest::copyLineName() {
    QFETCH(int, area);
    QFETCH(int, line);
    QFETCH(QString, copied);

    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.bar().title(area)->click();
    f.c().IPAddrTxt->setCurrentIndex(line);
    QGuiApplication::clipboard()->setText("before");
    f.window.menus().N19->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
}

void LineMenuTest::connectRunsTheConnectCommand() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.window.menus().N18->trigger(); // nothing to run yet
    QStringList connected;
    f.catalogue().setConnectCommand([&] { connected << f.catalogue().currentLine(); });
    f.window.menus().N18->trigger();
    QCOMPARE(connected, QStringList{"美国洛杉矶01"});
}

QTEST_MAIN(LineMenuTest)
#include "tst_line_menu.moc"
