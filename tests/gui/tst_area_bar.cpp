// The area bar and the last area and line: restore at first show from the registry (missing,
// "-1", empty, stale and broken values), the title looks after area clicks, returning to the
// stored area, duplicate sections, and the values the close stores.
#include "gui/catalogue_fixture.h"

#include <QtTest>

using namespace vantor;

namespace {
using Stored = std::optional<QString>;
// An empty optional stands for a value absent from the registry, as opposed to Stored(""), which
// is a value that is there but empty.
const Stored missing;
} // namespace

// QtTest carries its data columns as QVariant, so addColumn<Stored> and QFETCH rely on this
// declaration. The macro has to stand at global scope, outside the namespace.
Q_DECLARE_METATYPE(Stored)

class AreaBarTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void restoreAtFirstShow_data();
    void restoreAtFirstShow();
    void titlesAfterClicks();
    void returningToTheStoredAreaBringsItsLine();
    void duplicateSectionsShowTheFirst();
    void emptyCatalogue();
    void closeStoresTheSelection_data();
    void closeStoresTheSelection();
};

void AreaBarTest::restoreAtFirstShow_data() {
    QTest::addColumn<Stored>("area");
    QTest::addColumn<Stored>("line");
    QTest::addColumn<int>("areaIndex");
    QTest::addColumn<QString>("currentLine");
    QTest::addColumn<int>("titles");
    QTest::addColumn<bool>("fellBack"); // the first-show fallback to the first area ran

    QTest::newRow("nothing stored") << missing << missing << 0 << "美国洛杉矶01" << 4 << false;
    QTest::newRow("area and line") << Stored("1") << Stored("2") << 1 << "日本东京03" << 4 << false;
    QTest::newRow("-1 and empty mean 0")
        << Stored("-1") << Stored("") << 0 << "美国洛杉矶01" << 4 << false;
    QTest::newRow("area beyond the areas counts as missing")
        << Stored("9") << Stored("1") << 0 << "美国纽约02" << 4 << false;
    QTest::newRow("negative area counts as missing")
        << Stored("-3") << Stored("2") << 0 << "美国达拉斯03" << 4 << false;
    // The click on the restored title selects the stored line again.
    QTest::newRow("line beyond the area's lines: no current line")
        << Stored("3") << Stored("5") << 3 << "" << 4 << false;
    QTest::newRow("area not a number: first area, no titles")
        << Stored("japan") << Stored("1") << 0 << "美国洛杉矶01" << 0 << true;
    QTest::newRow("line not a number: first area, no titles")
        << Stored("1") << Stored("x") << 0 << "美国洛杉矶01" << 0 << true;
}

// One body serves every row. The values have to be in the registry before firstShow, because the
// restore happens there.
void AreaBarTest::restoreAtFirstShow() {
    QFETCH(Stored, area);
    QFETCH(Stored, line);
    QFETCH(int, areaIndex);
    QFETCH(QString, currentLine);
    QFETCH(int, titles);
    QFETCH(bool, fellBack);

    CatalogueFixture f;
    if (area || line)
        f.storeLast(area, line);
    f.firstShow(f.demoText());

    QCOMPARE(f.c().AreaTxt2->currentIndex(), areaIndex);
    QCOMPARE(f.c().IPAddrTxt->currentText(), currentLine);
    // The list must hold the lines of whichever area ended up current, so this also holds after a
    // fallback to area 0.
    QCOMPARE(f.lineListItems(), f.catalogue().catalogue().lineNames(f.c().AreaTxt2->currentText()));
    QCOMPARE(f.bar().count(), titles);
    QCOMPARE(f.log.contains("selectFirstArea"), fellBack);
    // With no current line the label is reduced to its prefix.
    QCOMPARE(f.c().linelabel->text(), "当前节点：" + currentLine);
    QCOMPARE(f.treeNames(), f.lineListItems());
    // The rows that expect no titles have nothing to look up in the bar. Otherwise titles and
    // combo box entries share one order, so areaIndex serves for both.
    if (titles > 0) {
        AreaTitle* restored = f.bar().title(areaIndex);
        QCOMPARE(f.catalogue().restoredTitle(), restored);
        QCOMPARE(f.catalogue().highlightedTitle(), restored);
        QCOMPARE(restored->look(), AreaTitle::Look::Bold);
        QVERIFY(restored->font().bold());
    }
    // The key exists after the first show, whether or not it did before.
    QVERIFY(f.registry.keyExists(RegistryRoot::LocalMachine, "SOFTWARE\\vantorpub"));
}

void AreaBarTest::titlesAfterClicks() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    QCOMPARE(f.titleCaptions(), (QStringList{"美国", "日本", "韩国", "香港"}));
    // Reads the looks afresh on each call, in bar order, so one comparison shows both the title
    // that gained a look and the one that lost it.
    const auto looks = [&f] {
        QList<AreaTitle::Look> list;
        for (const AreaTitle* title : f.bar().titles())
            list << title->look();
        return list;
    };
    using L = AreaTitle::Look;
    QCOMPARE(looks(), (QList<L>{L::Bold, L::Regular, L::Regular, L::Regular}));

    // The click moves Bold from title 0 to title 3 and fills the tree and the line list, with the
    // area's first line current.
    f.bar().title(3)->click();
    QCOMPARE(looks(), (QList<L>{L::Regular, L::Regular, L::Regular, L::Bold}));
    QCOMPARE(f.treeNames(), (QStringList{"香港01", "香港02"}));
    QCOMPARE(f.c().IPAddrTxt->currentText(), "香港01");
    // Title 3 is Bold and title 0 Regular here, so equal colours show that the two looks differ in
    // weight and not in colour.
    QCOMPARE(f.bar().title(3)->textColor(), f.bar().title(0)->textColor());

    // An area without lines: the tree empties, the line list stays, the title stays green.
    f.bar().title(2)->click();
    QCOMPARE(looks(), (QList<L>{L::Regular, L::Regular, L::Highlighted, L::Regular}));
    QCOMPARE(f.bar().title(2)->textColor(), QColor(0, 128, 0));
    QVERIFY(f.bar().title(2)->font().bold());
    QCOMPARE(f.lines().rowCount(), 0);
    // The list still holds the lines of 香港 although the area box already says 韩国.
    QCOMPARE(f.lineListItems(), (QStringList{"香港01", "香港02"}));
    QCOMPARE(f.c().AreaTxt2->currentText(), "韩国");

    // Leaving the area without lines must also reset its Highlighted title to Regular.
    f.bar().title(1)->click();
    QCOMPARE(looks(), (QList<L>{L::Regular, L::Bold, L::Regular, L::Regular}));
    QCOMPARE(f.treeNames(), (QStringList{"日本东京01", "Tokyo Osaka02", "日本东京03"}));
    QVERIFY(f.boxes.shown.isEmpty());
}

void AreaBarTest::returningToTheStoredAreaBringsItsLine() {
    CatalogueFixture f;
    f.storeLast(QString("1"), QString("2"));
    f.firstShow(f.demoText());
    QCOMPARE(f.c().IPAddrTxt->currentText(), "日本东京03");

    // The stored line belongs to area 1 only, so area 0 starts at its first line and not at index
    // 2.
    f.bar().title(0)->click();
    QCOMPARE(f.c().IPAddrTxt->currentText(), "美国洛杉矶01");
    // A line picked by hand must not follow into the next area: 香港 starts at index 0 again.
    f.c().IPAddrTxt->setCurrentIndex(2);
    f.bar().title(3)->click();
    QCOMPARE(f.c().IPAddrTxt->currentText(), "香港01");
    f.bar().title(1)->click();
    QCOMPARE(f.c().IPAddrTxt->currentText(), "日本东京03");
    // Every fill starts unmeasured.
    for (int row = 0; row < f.lines().rowCount(); ++row)
        QCOMPARE(f.lines().record(row).delay, "NA");
}

void AreaBarTest::duplicateSectionsShowTheFirst() {
    CatalogueFixture f;
    const QString text = QStringLiteral("[美国]\nA1=%1\nA2=\n[日本]\nB1=%2\n[美国]\nC1=%3\n")
                             .arg(f.value("10.0.0.1"), f.value("10.0.0.2"), f.value("10.0.0.3"));
    // Index 2 is the second 美国, whose own section holds only C1.
    f.storeLast(QString("2"), missing);
    f.firstShow(text);
    QCOMPARE(f.titleCaptions(), (QStringList{"美国", "日本", "美国"}));
    QCOMPARE(f.catalogue().restoredTitle(), f.bar().title(2));
    // A line with an empty value is listed but not in the tree.
    QCOMPARE(f.treeNames(), QStringList{"A1"});
    // The lines are those of the first 美国, A1 and A2 and not C1, while the title and the area box
    // stay at index 2.
    QCOMPARE(f.lineListItems(), (QStringList{"A1", "A2"}));
    QCOMPARE(f.c().AreaTxt2->currentIndex(), 2);
    QCOMPARE(f.bar().title(2)->look(), AreaTitle::Look::Bold);
}

void AreaBarTest::emptyCatalogue() {
    CatalogueFixture f;
    f.firstShow(QString());
    QCOMPARE(f.bar().count(), 0);
    QCOMPARE(f.c().AreaTxt2->count(), 0);
    QCOMPARE(f.c().IPAddrTxt->count(), 0);
    QCOMPARE(f.lines().rowCount(), 0);
    QCOMPARE(f.c().linelabel->text(), "当前节点：");
}

void AreaBarTest::closeStoresTheSelection_data() {
    QTest::addColumn<QString>("catalogueText");
    QTest::addColumn<int>("clickTitle"); // -1: none
    QTest::addColumn<int>("lineIndex");  // set in IPAddrTxt after the click; -2: leave it
    QTest::addColumn<QString>("area");
    QTest::addColumn<QString>("line");
    QTest::newRow("area and line") << "demo" << 1 << 2 << "1"
                                   << "2";
    // Nothing was stored beforehand, so the zeros come from the selection the first show made
    // itself.
    QTest::newRow("first show only") << "demo" << -1 << -2 << "0"
                                     << "0";
    // A cleared line is written as "-1", a value that the restore reads as 0.
    QTest::newRow("no line selected") << "demo" << 3 << -1 << "3"
                                      << "-1";
    QTest::newRow("empty catalogue: nothing selected") << "" << -1 << -2 << "-1"
                                                       << "-1";
}

void AreaBarTest::closeStoresTheSelection() {
    QFETCH(QString, catalogueText);
    QFETCH(int, clickTitle);
    QFETCH(int, lineIndex);
    QFETCH(QString, area);
    QFETCH(QString, line);

    CatalogueFixture f;
    // "demo" is a marker for the fixture's text. Other values are taken as the catalogue itself,
    // so the empty string gives an empty one.
    f.firstShow(catalogueText == "demo" ? f.demoText() : catalogueText);
    if (clickTitle >= 0)
        f.bar().title(clickTitle)->click();
    // -1 is a real index here, meaning no current line, so a different value has to mean that the
    // box is left alone.
    if (lineIndex != -2)
        f.c().IPAddrTxt->setCurrentIndex(lineIndex);
    // The query comes first, as in a real close, and must agree before FormClose stores the
    // values.
    QVERIFY(f.shell.FormCloseQuery());
    f.shell.FormClose();
    // Comparing the whole list checks that the exit was requested once, with code 0.
    QCOMPARE(f.exitCodes, QList<int>{0});
    QCOMPARE(f.stored("AREACombobox2"), RegistryValue::string(area));
    QCOMPARE(f.stored("IPCombobox2"), RegistryValue::string(line));
}

QTEST_MAIN(AreaBarTest)
#include "tst_area_bar.moc"
