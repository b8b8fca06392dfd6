// The line-name search: a case-sensitive substring of the names, by the button or Enter; a text
// that matches nothing empties the tree while the line list keeps every line of the area.
#include "gui/catalogue_fixture.h"

#include <QtTest>

using namespace vantor;

// Each test builds its own CatalogueFixture, loads the demo catalogue with firstShow(), works the
// search box or the area titles, and then compares the tree, the line list and the current line.
// search() runs once per row of search_data() and covers which names match; the other two tests
// cover what a search does to the title bar and what an area change does to the search. Nothing is
// shared between tests, so they can run in any order.
class LineSearchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void search_data();
    void search();
    void searchRebuildsTheBarKeepingTheArea();
    void areaChangeEmptiesTheSearchText();
};

void LineSearchTest::search_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("currentLine");

    // These are the names of the area at index 1 in line-list order, used as the expected tree
    // when the text is empty.
    const QStringList all{"日本东京01", "Tokyo Osaka02", "日本东京03"};
    QTest::newRow("two hits, button")
        << "东京" << false << QStringList{"日本东京01", "日本东京03"} << "日本东京01";
    QTest::newRow("two hits, Enter")
        << "东京" << true << QStringList{"日本东京01", "日本东京03"} << "日本东京01";
    QTest::newRow("exact case") << "Osaka" << false << QStringList{"Tokyo Osaka02"}
                                << "Tokyo Osaka02";
    // "osaka" differs from the name only in its first letter. With no hit the current line is not
    // emptied: 日本东京01 is still expected, as in the next row.
    QTest::newRow("other case finds nothing") << "osaka" << true << QStringList{} << "日本东京01";
    QTest::newRow("no match") << "首尔" << false << QStringList{} << "日本东京01";
    QTest::newRow("empty text shows all") << "" << false << all << "日本东京01";
    // "03" is found only in the third name, so the current line has to move to a line that is not
    // first in the list.
    QTest::newRow("hit later in the list")
        << "03" << true << QStringList{"日本东京03"} << "日本东京03";
}

void LineSearchTest::search() {
    QFETCH(QString, text);
    QFETCH(bool, byEnter);
    QFETCH(QStringList, tree);
    QFETCH(QString, currentLine);

    CatalogueFixture f;
    // No title is clicked in this test, so the area at index 1, checked at the end, has to come
    // from these stored values.
    f.storeLast(QString("1"), QString("2"));
    f.firstShow(f.demoText());
    f.c().linenametxt->setText(text);
    if (byEnter)
        QTest::keyClick(f.c().linenametxt, Qt::Key_Return);
    else
        QTest::mouseClick(f.c().linenamesearch, Qt::LeftButton);

    QCOMPARE(f.treeNames(), tree);
    // The line list keeps every line of the area; the first hit is the current line.
    QCOMPARE(f.lineListItems(), (QStringList{"日本东京01", "Tokyo Osaka02", "日本东京03"}));
    QCOMPARE(f.c().IPAddrTxt->currentText(), currentLine);
    QCOMPARE(f.c().linenametxt->text(), text);
    QCOMPARE(f.c().AreaTxt2->currentIndex(), 1);
    QVERIFY(f.boxes.shown.isEmpty());
}

void LineSearchTest::searchRebuildsTheBarKeepingTheArea() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.bar().title(3)->click();
    // Kept only for its address. It must not be read through after the search, because the rebuild
    // replaces the title objects.
    const AreaTitle* before = f.bar().title(3);
    f.c().linenametxt->setText("02");
    QTest::mouseClick(f.c().linenamesearch, Qt::LeftButton);

    QCOMPARE(f.titleCaptions(), (QStringList{"美国", "日本", "韩国", "香港"}));
    AreaTitle* after = f.bar().title(3);
    QVERIFY(after != before);
    // The highlight must point at the new title object, and that title alone is bold.
    QCOMPARE(f.catalogue().highlightedTitle(), after);
    QCOMPARE(after->look(), AreaTitle::Look::Bold);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(f.bar().title(i)->look(), AreaTitle::Look::Regular);
    // Other areas have names with "02" too, such as 美国纽约02, so a single hit shows that the search
    // stays inside the current area.
    QCOMPARE(f.treeNames(), QStringList{"香港02"});
    QCOMPARE(f.c().IPAddrTxt->currentText(), "香港02");
}

void LineSearchTest::areaChangeEmptiesTheSearchText() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.c().linenametxt->setText("东京");
    // Key_Enter is the keypad key, while search() sends Key_Return; both must start the search.
    // The first area has no name with 东京, so the tree becomes empty.
    QTest::keyClick(f.c().linenametxt, Qt::Key_Enter);
    QCOMPARE(f.treeNames(), QStringList{});
    // The title click has to drop the filter together with the text, or the new area would be
    // shown only in part.
    f.bar().title(1)->click();
    QCOMPARE(f.c().linenametxt->text(), QString());
    QCOMPARE(f.treeNames(), (QStringList{"日本东京01", "Tokyo Osaka02", "日本东京03"}));
}

QTEST_MAIN(LineSearchTest)
#include "tst_line_search.moc"
