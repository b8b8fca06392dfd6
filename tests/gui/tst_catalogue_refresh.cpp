// The refresh command N14 against the reference service: a new catalogue rebuilds the area bar
// with restore and refills the tree; an empty reply (refused, failed or empty) shows its message
// in the current language and changes nothing.
#include "gui/catalogue_fixture.h"
#include "support/refserver_process.h"

#include <QAction>
#include <QJsonObject>
#include <QtTest>

using namespace vantor;

namespace {

enum class Failure { Refused, ServerError, EmptyBody };

} // namespace

Q_DECLARE_METATYPE(Failure)

class CatalogueRefreshTest : public QObject {
    Q_OBJECT

    RefServerProcess server;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(server.start(), server.output().constData()); }
    void cleanup() { server.control("DELETE", "/faults"); }

    void refreshLoadsTheServiceCatalogue();
    void emptyReplyChangesNothing_data();
    void emptyReplyChangesNothing();
};

void CatalogueRefreshTest::refreshLoadsTheServiceCatalogue() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.storeLast(QString("2"), QString("1"));
    f.service.setNodes({server.node(), server.node()});

    f.window.menus().N14->trigger();

    QVERIFY(f.boxes.shown.isEmpty());
    QCOMPARE(f.titleCaptions(), (QStringList{"美国", "日本", "香港", "韩国"}));
    // Restored from the registry: the third area and its second line.
    QCOMPARE(f.c().AreaTxt2->currentText(), "香港");
    QCOMPARE(f.catalogue().highlightedTitle(), f.bar().title(2));
    QCOMPARE(f.bar().title(2)->look(), AreaTitle::Look::Bold);
    QCOMPARE(f.treeNames(), (QStringList{"香港01", "香港02", "香港03", "香港04"}));
    QCOMPARE(f.lineListItems(), f.treeNames());
    // The line list is refilled for the tree and starts at its first line.
    QCOMPARE(f.c().IPAddrTxt->currentText(), "香港01");
    QCOMPARE(f.lines().record(1).ip, "127.0.1.8");
    QCOMPARE(f.lines().record(1).onlinerate, "96%");
}

void CatalogueRefreshTest::emptyReplyChangesNothing_data() {
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("text");
    const QString chinese = "无法更新服务器列表，请稍后再试";
    QTest::newRow("refused") << Failure::Refused << int(Language::Initial) << chinese;
    QTest::newRow("server error, English")
        << Failure::ServerError << int(Language::English)
        << "Unable to update the server list, please try again later";
    // From `opencc -c s2t`.
    QTest::newRow("empty body, Traditional")
        << Failure::EmptyBody << int(Language::Traditional) << "無法更新服務器列表，請稍後再試";
}

void CatalogueRefreshTest::emptyReplyChangesNothing() {
    QFETCH(Failure, failure);
    QFETCH(int, language);
    QFETCH(QString, text);

    CatalogueFixture f;
    f.storeLast(QString("1"), QString("1"));
    f.firstShow(f.demoText());
    f.bar().title(3)->click();
    f.c().IPAddrTxt->setCurrentIndex(1);
    f.language.setIndex(language);
    f.state.title = "ZO Videzav Ererir v6.0";
    const QList<AreaTitle*> titles = f.bar().titles();
    const QStringList tree = f.treeNames();
    const quint64 generation = f.lines().generation();

    if (failure != Failure::Refused) {
        f.service.setNodes({server.node(), server.node()});
        // Every request fails this way; the refresh is the only one.
        server.control("POST", "/faults",
                       failure == Failure::ServerError ? QJsonObject{{"status", 500}}
                                                       : QJsonObject{{"body", ""}});
    }
    f.window.menus().N14->trigger();

    QCOMPARE(f.boxes.shown.size(), 1);
    QCOMPARE(f.boxes.shown[0].icon, MessageBoxes::Icon::None);
    QCOMPARE(f.boxes.shown[0].caption, "ZO Videzav Ererir v6.0");
    QCOMPARE(f.boxes.shown[0].text, text);
    QCOMPARE(f.bar().titles(), titles);
    QCOMPARE(f.treeNames(), tree);
    QCOMPARE(f.lines().generation(), generation);
    QCOMPARE(f.c().AreaTxt2->currentText(), "香港");
    QCOMPARE(f.c().IPAddrTxt->currentText(), "香港02");
    QCOMPARE(f.catalogue().catalogue().areaNames(), (QStringList{"美国", "日本", "韩国", "香港"}));
}

QTEST_MAIN(CatalogueRefreshTest)
#include "tst_catalogue_refresh.moc"
