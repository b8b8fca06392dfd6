// The line tree as the user sees it: header clicks that flip the direction and where unmeasured
// lines go, the colour bands and the focused row as drawn by the delegate, the row and header
// heights, and clicks that make a row the current line.
#include "gui/catalogue_fixture.h"

#include <QHeaderView>
#include <QImage>
#include <QtTest>

using namespace vantor;

namespace {

// Loads a catalogue of one area with five lines, gives them delays, and checks the tree through
// its row order, through pixels grabbed from its viewport and through simulated mouse clicks. The
// probes table feeds both ends: fiveLines() turns its names into catalogue text, and applyProbes()
// later puts its delays on the same rows. firstShow() has to fill the model first, and
// showWindow() has to come before a click or a grab, since both use the positions of the laid-out
// rows.
struct Probe {
    const char* name;
    const char* delay;
    bool failed;
};

// Five lines with delays written as the batch test writes them.
const Probe probes[] = {{"L1", "300", false},
                        {"L2", "NA", false},
                        {"L3", "35", false},
                        {"L4", "禁ping", true},
                        {"L5", "120", false}};

QString fiveLines(CatalogueFixture& f) {
    QString text = QStringLiteral("[测试]\n");
    int host = 0;
    for (const Probe& probe : probes) {
        ++host;
        text += QString::fromUtf8(probe.name) + "=" +
                f.value(QStringLiteral("10.0.3.%1").arg(host),
                        QStringLiteral(",%1%,1,1,0").arg(90 + host)) +
                "\n";
    }
    return text;
}

// Pairs model rows with the table by position, so the rows must still be in catalogue order; the
// name check stops the loop if they are not. A probe of "NA" is skipped, which leaves L2 as it was
// loaded.
void applyProbes(CatalogueFixture& f) {
    LineTreeModel& lines = f.lines();
    for (int row = 0; row < lines.rowCount(); ++row) {
        const Probe& probe = probes[row];
        QCOMPARE(lines.record(row).name, QString::fromUtf8(probe.name));
        // Wrapping the text in QByteArray makes this a comparison of contents; two plain char
        // pointers would be compared by address.
        if (QByteArray(probe.delay) != "NA")
            QVERIFY(lines.applyProbeResult(lines.lineId(row), lines.generation(),
                                           QString::fromUtf8(probe.delay), probe.failed));
    }
}

void showWindow(CatalogueFixture& f) {
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
}

void clickHeader(CatalogueFixture& f, int column) {
    QHeaderView* header = f.tree().header();
    // Aims at the middle of the section in viewport coordinates, so the click stays away from the
    // section borders, where a press would start a resize.
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// The colour at the right end of a row, where no text is drawn.
QColor rowFill(CatalogueFixture& f, const QImage& image, int row) {
    // Column 2 is the last column, so its right edge is also the end of the row.
    const QRect cell = f.tree().visualRect(f.lines().index(row, 2));
    return image.pixelColor(cell.right() - 3, cell.center().y());
}

} // namespace

class LineTreeViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void headerClicks_data();
    void headerClicks();
    void colourBands_data();
    void colourBands();
    void focusedRowIsBoldBlueOnLightBlue();
    void heights();
    void clickMakesTheCurrentLine_data();
    void clickMakesTheCurrentLine();
    void clickWithoutFocusedRowTakesTheFirstLine();
};

// An empty click list checks the starting order. The glyph columns hold the sort arrow expected in
// the header after the last click.
void LineTreeViewTest::headerClicks_data() {
    QTest::addColumn<QList<int>>("clicks"); // header columns clicked in turn
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<int>("glyphColumn");
    QTest::addColumn<Qt::SortOrder>("glyphOrder");

    // The measured delays are 35, 120 and 300, hence L3, L5, L1; L2 without a delay and L4 with a
    // failure follow them.
    QTest::newRow("start: delay ascending, unmeasured last")
        << QList<int>{} << QStringList{"L3", "L5", "L1", "L2", "L4"} << 1 << Qt::AscendingOrder;
    // This is not the starting order reversed: the unmeasured group moves to the front, but L2
    // stays ahead of L4 inside it.
    QTest::newRow("first click on delay: descending, unmeasured first")
        << QList<int>{1} << QStringList{"L2", "L4", "L1", "L5", "L3"} << 1 << Qt::DescendingOrder;
    QTest::newRow("second click: ascending again")
        << QList<int>{1, 1} << QStringList{"L3", "L5", "L1", "L2", "L4"} << 1 << Qt::AscendingOrder;
    // A first click on the name column already gives descending order, because the direction is
    // carried over from the delay column and flipped.
    QTest::newRow("name column flips the direction too")
        << QList<int>{0} << QStringList{"L5", "L4", "L3", "L2", "L1"} << 0 << Qt::DescendingOrder;
    // The direction flips twice, to descending on the name and back to ascending on the rate,
    // where 91% to 95% gives L1 to L5.
    QTest::newRow("name, then online rate")
        << QList<int>{0, 2} << QStringList{"L1", "L2", "L3", "L4", "L5"} << 2 << Qt::AscendingOrder;
}

void LineTreeViewTest::headerClicks() {
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, order);
    QFETCH(int, glyphColumn);
    QFETCH(Qt::SortOrder, glyphOrder);

    CatalogueFixture f;
    f.firstShow(fiveLines(f));
    showWindow(f);
    applyProbes(f);
    // Storing the delays does not sort the rows by itself. The row without clicks depends on this
    // tick to get its order.
    f.wiring->batchTest().Timer1Timer(); // the re-sort tick
    for (int column : clicks)
        clickHeader(f, column);

    QCOMPARE(f.treeNames(), order);
    QCOMPARE(f.tree().header()->sortIndicatorSection(), glyphColumn);
    QCOMPARE(f.tree().header()->sortIndicatorOrder(), glyphOrder);
    // The arrow in the header and the model's own sort state are held separately and have to
    // agree.
    QCOMPARE(f.lines().sortColumn(), glyphColumn);
    QCOMPARE(f.lines().sortOrder(), glyphOrder);
}

// Both sides of each limit are covered: up to 200, 201 to 250, 251 to 300, and above 300. The two
// failure texts share one grey.
void LineTreeViewTest::colourBands_data() {
    QTest::addColumn<QString>("delay");
    QTest::addColumn<QColor>("fill"); // invalid: the tree's background
    QTest::newRow("0") << "0" << QColor(170, 255, 155);
    QTest::newRow("200") << "200" << QColor(170, 255, 155);
    QTest::newRow("201") << "201" << QColor(200, 255, 150);
    QTest::newRow("250") << "250" << QColor(200, 255, 150);
    QTest::newRow("251") << "251" << QColor(225, 255, 140);
    QTest::newRow("300") << "300" << QColor(225, 255, 140);
    QTest::newRow("301") << "301" << QColor(240, 255, 140);
    QTest::newRow("4000") << "4000" << QColor(240, 255, 140);
    QTest::newRow("failure, Chinese") << "禁ping" << QColor(164, 162, 165);
    QTest::newRow("failure, English") << "Unknown" << QColor(164, 162, 165);
    QTest::newRow("unmeasured") << "NA" << QColor();
}

void LineTreeViewTest::colourBands() {
    QFETCH(QString, delay);
    QFETCH(QColor, fill);

    CatalogueFixture f;
    f.firstShow(fiveLines(f));
    showWindow(f);
    LineTreeModel& lines = f.lines();
    // The failed flag is false for every row, so the grey of the failure texts has to follow from
    // the text alone. Only row 2 gets a result, which keeps row 1 unmeasured for the last check.
    QVERIFY(lines.applyProbeResult(lines.lineId(2), lines.generation(), delay, false));
    const QImage image = f.tree().viewport()->grab().toImage();
    const QColor expected = fill.isValid() ? fill : f.tree().palette().color(QPalette::Base);
    QCOMPARE(rowFill(f, image, 2), expected);
    // Each cell's fill reaches across the whole row, under the text too.
    const QRect first = f.tree().visualRect(lines.index(2, 0));
    QCOMPARE(image.pixelColor(first.left(), first.top() + 1), expected);
    // The unmeasured neighbour keeps the background.
    QCOMPARE(rowFill(f, image, 1), f.tree().palette().color(QPalette::Base));
}

void LineTreeViewTest::focusedRowIsBoldBlueOnLightBlue() {
    CatalogueFixture f;
    f.firstShow(fiveLines(f));
    showWindow(f);
    applyProbes(f);
    // No re-sort tick has run, so the rows are still in catalogue order and row 2 is L3.
    const QModelIndex focused = f.lines().index(2, 0); // L3, 35 ms
    QTest::mouseClick(f.tree().viewport(), Qt::LeftButton, {},
                      f.tree().visualRect(focused).center());
    QCOMPARE(f.tree().currentIndex().row(), 2);

    const QImage image = f.tree().viewport()->grab().toImage();
    // The focus colour replaces the delay band; at 35 ms the row would otherwise be filled with
    // (170, 255, 155).
    QCOMPARE(rowFill(f, image, 2), QColor(100, 200, 255));
    QCOMPARE(rowFill(f, image, 0), QColor(225, 255, 140)); // L1, 300 ms, not focused
    // The focused row's text is blue.
    const QRect name = f.tree().visualRect(focused);
    // One strongly blue pixel is enough, and the scan stops there. The fill (100, 200, 255) cannot
    // pass by mistake, since its red and green are both over the limit of 60.
    bool blueText = false;
    for (int x = name.left(); x <= name.right() && !blueText; ++x)
        for (int y = name.top(); y <= name.bottom() && !blueText; ++y) {
            const QColor pixel = image.pixelColor(x, y);
            blueText = pixel.blue() > 200 && pixel.red() < 60 && pixel.green() < 60;
        }
    QVERIFY(blueText);
}

void LineTreeViewTest::heights() {
    CatalogueFixture f;
    f.firstShow(fiveLines(f));
    showWindow(f);
    // These heights are fixed in pixels, so they must not follow the font or the style.
    QCOMPARE(f.tree().header()->height(), 22);
    for (int row = 0; row < f.lines().rowCount(); ++row)
        QCOMPARE(f.tree().visualRect(f.lines().index(row, 0)).height(), 20);
    QCOMPARE(f.tree().selectionBehavior(), QAbstractItemView::SelectRows);
}

// The rows vary the language and the kind of click together. Initial and Simplified expect the
// same label.
void LineTreeViewTest::clickMakesTheCurrentLine_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<QString>("label");
    QTest::newRow("click") << int(Language::Initial) << false << "当前节点：L4";
    QTest::newRow("double click") << int(Language::Simplified) << true << "当前节点：L4";
    QTest::newRow("English") << int(Language::English) << false << "Line:L4";
    QTest::newRow("Traditional") << int(Language::Traditional) << true << "當前節點：L4";
}

void LineTreeViewTest::clickMakesTheCurrentLine() {
    QFETCH(int, language);
    QFETCH(bool, doubleClick);
    QFETCH(QString, label);

    CatalogueFixture f;
    f.firstShow(fiveLines(f));
    showWindow(f);
    // The language is set before the click because the click writes the label in the language of
    // that moment.
    f.language.setIndex(language);
    // Row 3 is L4 in catalogue order. The click lands in the delay column, so a hit outside the
    // name has to count as well.
    const QPoint at = f.tree().visualRect(f.lines().index(3, 1)).center();
    if (doubleClick)
        QTest::mouseDClick(f.tree().viewport(), Qt::LeftButton, {}, at);
    else
        QTest::mouseClick(f.tree().viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(f.c().IPAddrTxt->currentText(), "L4");
    QCOMPARE(f.c().linelabel->text(), label);
    QVERIFY(f.ran.isEmpty()); // a double click does not connect
}

void LineTreeViewTest::clickWithoutFocusedRowTakesTheFirstLine() {
    CatalogueFixture f;
    f.firstShow(fiveLines(f));
    showWindow(f);
    // Choosing L4 in the line list does not focus a tree row, which the check on focusedRow()
    // confirms before the click.
    f.c().IPAddrTxt->setCurrentIndex(3);
    // A marker text, so that any rewriting of the label by the click would show.
    f.c().linelabel->setText("unchanged");
    QCOMPARE(f.tree().focusedRow(), -1);
    // Below the last row.
    QTest::mouseClick(f.tree().viewport(), Qt::LeftButton, {},
                      QPoint(20, f.tree().viewport()->height() - 5));
    // Five rows of 20 pixels end at 100, well above the clicked point. Such a click still moves
    // the current line from L4 back to L1, but leaves the label alone.
    QCOMPARE(f.c().IPAddrTxt->currentText(), "L1");
    QCOMPARE(f.c().linelabel->text(), "unchanged");
}

QTEST_MAIN(LineTreeViewTest)
#include "tst_line_tree_view.moc"
