// The batch test as the main window runs it: the toggle's captions in every language, Timer1 and
// the progress label, results written into the tree on the user-interface thread with the
// failure text of the language, the refusal of area changes while it runs, and the stop at close.
// The echo is scripted; the real ICMP path is tested in the namespace integration test.
#include "gui/catalogue_fixture.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

using namespace vantor;
using namespace std::chrono_literals;

namespace {

// The same button starts and stops the test, so callers must know which state they are in.
void clickToggle(CatalogueFixture& f) {
    QTest::mouseClick(f.c().btn_speed, Qt::LeftButton);
}

// An empty tree counts as not measured, so a wait on this cannot succeed before there are rows. A
// failure text counts as measured, since only "NA" marks a line without a result.
bool measured(const LineTreeModel& lines) {
    for (int row = 0; row < lines.rowCount(); ++row)
        if (lines.record(row).delay == "NA")
            return false;
    return lines.rowCount() > 0;
}

// Searches by name because sorting moves the rows during a test. The text for an unknown name
// matches no expected delay, so a missing line shows up plainly in the failure message.
QString delayOf(const CatalogueFixture& f, const QString& name) {
    for (int row = 0; row < f.lines().rowCount(); ++row)
        if (f.lines().record(row).name == name)
            return f.lines().record(row).delay;
    return "<not in the tree>";
}

} // namespace

class BatchTestToggleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void captions_data();
    void captions();
    void resultsReachTheTree_data();
    void resultsReachTheTree();
    void resultsAfterTheStopAreDropped();
    void noCurrentLine();
    void areaChangesRefusedWhileRunning_data();
    void areaChangesRefusedWhileRunning();
    void closeStopsTheTest();
};

void BatchTestToggleTest::captions_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("startCaption");
    QTest::addColumn<QString>("stopCaption");
    // Before any language switch the captions are the Simplified ones.
    QTest::newRow("before any switch") << int(Language::Initial) << "批量测速"
                                       << "暂停测速";
    QTest::newRow("Simplified") << int(Language::Simplified) << "批量测速"
                                << "暂停测速";
    QTest::newRow("English") << int(Language::English) << "Bat Speed"
                             << "Pause Speed";
    // From `opencc -c s2t`.
    QTest::newRow("Traditional") << int(Language::Traditional) << "批量測速"
                                 << "暫停測速";
}

void BatchTestToggleTest::captions() {
    QFETCH(int, language);
    QFETCH(QString, startCaption);
    QFETCH(QString, stopCaption);

    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.language.setIndex(language);
    f.c().btn_speed->setText(startCaption); // as the language switch leaves it
    // A leftover message, so that the empty status bar checked after the start shows that starting
    // clears it.
    f.c().sb001->showMessage("12/40");
    BatchTestToggle& toggle = f.wiring->batchTest();

    clickToggle(f);
    QVERIFY(toggle.isRunning());
    QCOMPARE(f.c().btn_speed->text(), stopCaption);
    QVERIFY(f.window.timers().Timer1->isActive());
    QCOMPARE(f.window.timers().Timer1->interval(), 2000);
    QCOMPARE(f.c().sb001->currentMessage(), QString());

    clickToggle(f);
    QVERIFY(!toggle.isRunning());
    QCOMPARE(f.c().btn_speed->text(), startCaption);
    QVERIFY(!f.window.timers().Timer1->isActive());
    // QTRY_COMPARE runs the event loop while it waits, so the label may reach its idle text after
    // the click has returned.
    QTRY_COMPARE(f.c().lbl_info->text(), "PNA/PNA");
}

void BatchTestToggleTest::resultsReachTheTree_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("failure");
    QTest::newRow("Simplified") << int(Language::Simplified) << "禁ping";
    QTest::newRow("English") << int(Language::English) << "Unknown";
}

void BatchTestToggleTest::resultsReachTheTree() {
    QFETCH(int, language);
    QFETCH(QString, failure);

    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.language.setIndex(language);
    // 10.0.0.2 gives no reply.
    f.echo.setScript("10.0.0.1", {IcmpEcho::Failure::None, 223ms, 0ms});
    f.echo.setScript("10.0.0.3", {IcmpEcho::Failure::None, 1ms, 0ms});
    // The header on the name column: starting goes back to the delay column, ascending.
    QTest::mouseClick(f.tree().header()->viewport(), Qt::LeftButton, {}, QPoint(30, 10));
    // Confirms that the header click really moved the sorting to column 0. Without that, finding
    // column 1 after the start would prove nothing.
    QCOMPARE(f.tree().header()->sortIndicatorSection(), 0);

    clickToggle(f);
    QCOMPARE(f.tree().header()->sortIndicatorSection(), 1);
    QCOMPARE(f.tree().header()->sortIndicatorOrder(), Qt::AscendingOrder);
    QTRY_VERIFY(measured(f.lines()));
    QCOMPARE(delayOf(f, "美国洛杉矶01"), "200");
    QCOMPARE(delayOf(f, "美国纽约02"), failure);
    QCOMPARE(delayOf(f, "美国达拉斯03"), "0");
    // Sorted by the end of a pass or by Timer1: measured lines first, the failure last.
    QTRY_COMPARE(f.treeNames(), (QStringList{"美国达拉斯03", "美国洛杉矶01", "美国纽约02"}));
    QTRY_VERIFY(QRegularExpression("^\\d+/\\d+$").match(f.c().lbl_info->text()).hasMatch());
    // Row 2 is the line without a reply, since the order checked above puts the failure last. Its
    // losses must have been counted.
    QVERIFY(f.lines().record(2).losttimes >= 1);

    // Stopping keeps both the rows and their order.
    clickToggle(f);
    QCOMPARE(f.treeNames(), (QStringList{"美国达拉斯03", "美国洛杉矶01", "美国纽约02"}));
}

void BatchTestToggleTest::resultsAfterTheStopAreDropped() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.echo.setScript("10.0.0.1", {IcmpEcho::Failure::None, 50ms, 0ms});
    // Held probes do not return until release(), which lets the test place the stop between a
    // probe's start and its result.
    f.echo.hold();
    clickToggle(f);
    // At least one probe must be in flight before the second click. Otherwise no result could
    // arrive late, and the check at the end would pass without testing anything.
    QTRY_VERIFY(f.echo.waiting() >= 1);
    clickToggle(f);
    f.echo.release();
    // The held probes come back after the stop; their outcomes are queued calls.
    QTRY_COMPARE(f.echo.waiting(), 0);
    // No waiting probes means only that they have left the echo. The event loop must still run for
    // a while so that queued outcomes are delivered, and dropped, before the rows are read.
    QTest::qWait(100);
    for (int row = 0; row < f.lines().rowCount(); ++row)
        QCOMPARE(f.lines().record(row).delay, "NA");
}

void BatchTestToggleTest::noCurrentLine() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.window.show();
    // QApplication::focusWidget() reports a widget only while a window of the program is active,
    // so the focus check below needs this wait.
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    // The focus starts on another control, so finding it on IPAddrTxt later shows that the refused
    // start moved it there.
    f.c().linenametxt->setFocus();
    f.c().IPAddrTxt->setCurrentIndex(-1);
    clickToggle(f);
    // The refused click must leave everything as it was: not running, the start caption still in
    // place and Timer1 idle.
    QVERIFY(!f.wiring->batchTest().isRunning());
    QCOMPARE(f.c().btn_speed->text(), "批量测速");
    QCOMPARE(QApplication::focusWidget(), f.c().IPAddrTxt);
    QVERIFY(!f.window.timers().Timer1->isActive());
}

void BatchTestToggleTest::areaChangesRefusedWhileRunning_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("text");
    QTest::newRow("title click") << "title" << int(Language::Initial) << "请先关闭测速";
    QTest::newRow("title click, English")
        << "title" << int(Language::English) << "please close bat speed";
    QTest::newRow("search") << "search" << int(Language::Simplified) << "请先关闭测速";
    // From `opencc -c s2t`.
    QTest::newRow("refresh, Traditional")
        << "refresh" << int(Language::Traditional) << "請先關閉測速";
}

void BatchTestToggleTest::areaChangesRefusedWhileRunning() {
    QFETCH(QString, action);
    QFETCH(int, language);
    QFETCH(QString, text);

    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.language.setIndex(language);
    // A known title, because the message box is expected to use it as its caption.
    f.state.title = "Vantor v6.0";
    f.echo.setScript("10.0.0.1", {IcmpEcho::Failure::None, 20ms, 0ms});
    f.echo.setScript("10.0.0.2", {IcmpEcho::Failure::None, 30ms, 0ms});
    f.echo.setScript("10.0.0.3", {IcmpEcho::Failure::None, 40ms, 0ms});
    clickToggle(f);
    // With every line measured, a refill of the tree would be visible, since each fill starts
    // again at "NA".
    QTRY_VERIFY(measured(f.lines()));
    // Taken while the test runs and compared after the refused action: an unchanged generation
    // shows that the tree was not filled again in between.
    const quint64 generation = f.lines().generation();

    if (action == "title") {
        f.bar().title(1)->click();
        // The refusal leaves no half-made change: the area box stays at 0 and the clicked title
        // does not take on a selected look.
        QCOMPARE(f.c().AreaTxt2->currentIndex(), 0);
        QCOMPARE(f.bar().title(1)->look(), AreaTitle::Look::Regular);
    } else if (action == "search") {
        // The demo has a line with this text, 美国纽约02, so the search is refused because of the
        // running test and not for want of a match.
        f.c().linenametxt->setText("纽约");
        QTest::keyClick(f.c().linenametxt, Qt::Key_Return);
    } else {
        // A refresh still replaces the catalogue and rebuilds the bar; the tree stays.
        f.wiring->catalogue().setRefreshRequest(
            [&f] { return f.demoText().replace("韩国", "台湾"); });
        f.window.menus().N14->trigger();
        // The third caption comes from the text the refresh callback returned, which shows that
        // the new catalogue was taken in.
        QCOMPARE(f.titleCaptions(), (QStringList{"美国", "日本", "台湾", "香港"}));
    }
    // Checked before the entries are read: QCOMPARE leaves the function on a mismatch, so shown[0]
    // is never taken from an empty list.
    QCOMPARE(f.boxes.shown.size(), 1);
    QCOMPARE(f.boxes.shown[0].icon, MessageBoxes::Icon::Information);
    QCOMPARE(f.boxes.shown[0].caption, "Vantor v6.0");
    QCOMPARE(f.boxes.shown[0].text, text);
    QCOMPARE(f.lines().generation(), generation);
    QVERIFY(measured(f.lines()));
    // The refusal only informs the user; the test itself goes on.
    QVERIFY(f.wiring->batchTest().isRunning());
}

void BatchTestToggleTest::closeStopsTheTest() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    clickToggle(f);
    QVERIFY(f.wiring->batchTest().isRunning());
    // A running batch test must not hold up the close: the query agrees while the test is still
    // active.
    QVERIFY(f.shell.FormCloseQuery());
    f.shell.FormClose();
    // The log shows that the shell asked for the stop, and the next check that the toggle obeyed.
    QVERIFY(f.log.contains("stopBatchTest"));
    QVERIFY(!f.wiring->batchTest().isRunning());
    QCOMPARE(f.exitCodes, QList<int>{0});
}

QTEST_MAIN(BatchTestToggleTest)
#include "tst_batch_test_toggle.moc"
