// The single speed test: seven echo requests to the current line listed in the speed-test window
// `TForm1`, opened by `cesu` and the tree's `N17`, retried by its `Button1`; `cesu` is disabled
// while a series runs. The echo is scripted: replies of 0 or 999 ms and failures on demand.
#include "gui/catalogue_fixture.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <QtTest>

using namespace vantor;
using test::ScriptedEcho;
using namespace std::chrono_literals;

// Lets the enum be a test data column through addColumn and QFETCH. It has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(IcmpEcho::Failure)

namespace {

// Reads the list from top to bottom, so a comparison checks the number of lines and their order as
// well as the text.
QStringList listed(CatalogueFixture& f) {
    QStringList lines;
    const QListWidget* list = f.wiring->speedTestWindow().ListBox1();
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

// A click that starts a series returns only when the series is over. Tests can therefore check the
// list straight after it, and whatever should happen during the series must be queued on a timer
// beforehand.
void clickCesu(CatalogueFixture& f) {
    QTest::mouseClick(f.c().cesu, Qt::LeftButton);
}

} // namespace

class SpeedTestWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sevenLines_data();
    void sevenLines();
    void openedByTheTreeMenu();
    void cesuDisabledWhileRunning();
    void retryStartsAnEmptyList();
    void echoErrorEndsTheSeriesEarly();
    void captions_data();
    void captions();
    void noCurrentLine_data();
    void noCurrentLine();
    void lineWithoutValue();
    void lineEmptiedDuringTheSeries();
    void closingTheWindowEndsTheSeries();
    void secondStartDuringTheSeriesIsIgnored();
};

void SpeedTestWindowTest::sevenLines_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<IcmpEcho::Failure>("failure");
    QTest::addColumn<int>("rttUs");
    QTest::addColumn<QString>("line");
    using F = IcmpEcho::Failure;
    // Times are given in microseconds and shown in whole milliseconds, rounded down: 400 gives 0
    // and reads "<1 ms", while 999999 gives 999, not 1000.
    QTest::newRow("0 ms") << "美国洛杉矶01" << F::None << 400 << "美国洛杉矶01:  time<1 ms";
    QTest::newRow("1 ms") << "美国洛杉矶01" << F::None << 1000 << "美国洛杉矶01:  time=1 ms";
    QTest::newRow("999 ms") << "美国洛杉矶01" << F::None << 999999 << "美国洛杉矶01:  time=999 ms";
    // A reply did arrive here, but 1000 ms is as long as the wait itself, so it is listed like no
    // reply at all.
    QTest::newRow("1000 ms") << "美国洛杉矶01" << F::None << 1000000 << "Request timed out.";
    QTest::newRow("no reply") << "美国洛杉矶01" << F::NoReply << 0 << "Request timed out.";
    // The name is cut at its first comma: "HK,01 fast" is listed as "HK".
    QTest::newRow("name with a comma") << "HK,01 fast" << F::None << 23000 << "HK:  time=23 ms";
}

void SpeedTestWindowTest::sevenLines() {
    QFETCH(QString, name);
    QFETCH(IcmpEcho::Failure, failure);
    QFETCH(int, rttUs);
    QFETCH(QString, line);

    CatalogueFixture f;
    // The three texts go into one arg call, which fills the places in a single pass, so a percent
    // sign inside a value cannot be taken for another place. Line B is there to show that only the
    // current line is asked.
    f.firstShow(QStringLiteral("[美国]\n%1=%2\nB=%3\n")
                    .arg(name, f.value("10.0.0.7"), f.value("10.0.0.8")));
    f.echo.setScript("10.0.0.7", {failure, std::chrono::microseconds(rttUs), 0ms});
    clickCesu(f);

    QCOMPARE(listed(f), QStringList(7, line));
    const std::vector<ScriptedEcho::Call> calls = f.echo.calls();
    QCOMPARE(calls.size(), std::size_t(7));
    // Every request must go to the current line's address, with 32 bytes of data and a wait of one
    // second.
    for (const ScriptedEcho::Call& call : calls) {
        QCOMPARE(call.host, "10.0.0.7");
        QCOMPARE(call.dataBytes, 32);
        QCOMPARE(call.wait, 1000ms);
    }
    TForm1& form = f.wiring->speedTestWindow();
    QVERIFY(form.isVisible());
    QVERIFY(!form.isModal());
    QCOMPARE(form.pos(), f.window.pos() + QPoint(300, 20));
    QVERIFY(f.c().cesu->isEnabled());
    // Timeouts are reported as lines in the list, not in a message box.
    QVERIFY(f.boxes.shown.isEmpty());
}

void SpeedTestWindowTest::openedByTheTreeMenu() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.bar().title(1)->click();
    f.c().IPAddrTxt->setCurrentIndex(1);
    f.echo.setScript("10.0.1.2", {IcmpEcho::Failure::None, 5ms, 0ms});
    f.window.menus().N17->trigger();
    QCOMPARE(listed(f), QStringList(7, "Tokyo Osaka02:  time=5 ms"));
}

void SpeedTestWindowTest::cesuDisabledWhileRunning() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.echo.setScript("10.0.0.1", {IcmpEcho::Failure::None, 12ms, 0ms});
    // Keeps the first request waiting, so that the state in the middle of a series can be looked
    // at.
    f.echo.hold();
    bool disabledMeanwhile = false;
    // Starts at -1 so that "never looked" differs from the expected empty list.
    int listedMeanwhile = -1;
    bool shownMeanwhile = false;
    // Queued before the click because the click blocks; it runs in the event loop that turns
    // during the series. Its findings are stored and checked afterwards, and without the release
    // at its end the series could not finish.
    QTimer::singleShot(0, [&] {
        QTRY_COMPARE(f.echo.waiting(), 1);
        disabledMeanwhile = !f.c().cesu->isEnabled();
        listedMeanwhile = int(listed(f).size());
        shownMeanwhile = f.wiring->speedTestWindow().isVisible();
        // A second start while the series runs is ignored.
        clickCesu(f);
        f.window.menus().N17->trigger();
        f.echo.release();
    });
    clickCesu(f);
    QVERIFY(disabledMeanwhile);
    // The window is already open before the first reply, with nothing listed yet.
    QCOMPARE(listedMeanwhile, 0);
    QVERIFY(shownMeanwhile);
    QVERIFY(f.c().cesu->isEnabled());
    QCOMPARE(listed(f), QStringList(7, "美国洛杉矶01:  time=12 ms"));
    // Seven, not 14 or 21: neither of the two extra starts sent anything or was kept for later.
    QCOMPARE(f.echo.callCount(), 7);
}

void SpeedTestWindowTest::retryStartsAnEmptyList() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    // No script is set for this address yet, and the echo then gives no reply, so the first series
    // is seven timeouts.
    clickCesu(f);
    QCOMPARE(listed(f), QStringList(7, "Request timed out."));
    f.echo.setScript("10.0.0.1", {IcmpEcho::Failure::None, 3ms, 0ms});
    QTest::mouseClick(f.wiring->speedTestWindow().Button1(), Qt::LeftButton);
    // Seven lines after 14 requests: the retry emptied the list before adding its own.
    QCOMPARE(listed(f), QStringList(7, "美国洛杉矶01:  time=3 ms"));
    QCOMPARE(f.echo.callCount(), 14);
}

void SpeedTestWindowTest::echoErrorEndsTheSeriesEarly() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    // Unlike NoReply, which lists a timeout and goes on, this failure stops the series at its
    // first request and lists nothing. The button must still be enabled again.
    f.echo.setScript("10.0.0.1", {IcmpEcho::Failure::Unavailable, 0ms, 0ms});
    clickCesu(f);
    QCOMPARE(listed(f), QStringList());
    QCOMPARE(f.echo.callCount(), 1);
    QVERIFY(f.c().cesu->isEnabled());
}

void SpeedTestWindowTest::captions_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("button");
    QTest::newRow("before any switch") << int(Language::Initial) << "速度测试"
                                       << "重新测试";
    QTest::newRow("English") << int(Language::English) << "Test Speed"
                             << "Retry Test";
    // From `opencc -c s2t`.
    QTest::newRow("Traditional") << int(Language::Traditional) << "速度測試"
                                 << "重新測試";
}

void SpeedTestWindowTest::captions() {
    QFETCH(int, language);
    QFETCH(QString, caption);
    QFETCH(QString, button);

    CatalogueFixture f;
    f.firstShow(f.demoText());
    // Set after the first show but before the speed test is opened, so the window has to take its
    // captions from the current language.
    f.language.setIndex(language);
    clickCesu(f);
    const TForm1& form = f.wiring->speedTestWindow();
    QCOMPARE(form.windowTitle(), caption);
    QCOMPARE(form.Button1()->text(), button);
}

void SpeedTestWindowTest::noCurrentLine_data() {
    QTest::addColumn<QString>("line");
    // An empty text stands for no selection: the test adds no item for it and leaves the index at
    // -1. The other two rows are added to the list and selected.
    QTest::newRow("no line selected") << "";
    QTest::newRow("blank") << "   ";
    QTest::newRow("placeholder") << "请选择服务器";
}

void SpeedTestWindowTest::noCurrentLine() {
    QFETCH(QString, line);

    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.window.show();
    // QApplication::focusWidget() is null unless a window of the program is active, so the focus
    // check depends on this wait.
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    // The focus starts elsewhere, so finding it on the line list afterwards shows that the click
    // sent it there.
    f.c().linenametxt->setFocus();
    f.c().IPAddrTxt->setCurrentIndex(-1);
    if (!line.isEmpty()) {
        f.c().IPAddrTxt->addItem(line);
        f.c().IPAddrTxt->setCurrentIndex(f.c().IPAddrTxt->count() - 1);
    }
    clickCesu(f);
    QCOMPARE(QApplication::focusWidget(), f.c().IPAddrTxt);
    QVERIFY(!f.wiring->speedTestWindow().isVisible());
    QCOMPARE(f.echo.callCount(), 0);
    QVERIFY(f.boxes.shown.isEmpty());
}

void SpeedTestWindowTest::lineWithoutValue() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.language.setIndex(Language::English);
    // A name the catalogue does not hold.
    f.c().IPAddrTxt->addItem("gone");
    // Here a line is selected but has no value behind it. That brings an error box, whereas a
    // missing selection only moves the focus; neither sends a request or opens the window.
    f.c().IPAddrTxt->setCurrentIndex(f.c().IPAddrTxt->count() - 1);
    clickCesu(f);
    QCOMPARE(f.boxes.shown.size(), 1);
    QCOMPARE(f.boxes.shown[0].text, "Error occurred, please close the program to run");
    QCOMPARE(f.boxes.shown[0].icon, MessageBoxes::Icon::None);
    QCOMPARE(f.boxes.shown[0].caption, f.state.title);
    QCOMPARE(f.echo.callCount(), 0);
    QVERIFY(!f.wiring->speedTestWindow().isVisible());
}

void SpeedTestWindowTest::lineEmptiedDuringTheSeries() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.language.setIndex(Language::English);
    f.echo.setScript("10.0.0.1", {IcmpEcho::Failure::None, 8ms, 0ms});
    f.echo.hold();
    QTimer::singleShot(0, [&] {
        QTRY_COMPARE(f.echo.waiting(), 1);
        f.c().IPAddrTxt->setCurrentIndex(-1);
        f.echo.release();
    });
    clickCesu(f);
    QCOMPARE(listed(f), QStringList(7, ":  time=8 ms"));
    QCOMPARE(f.boxes.shown.size(), 7);
    QCOMPARE(f.boxes.shown[0].text, "The error occurred, please retry");
}

// Closed while its first request waits: the reply in flight is the last one listed.
void SpeedTestWindowTest::closingTheWindowEndsTheSeries() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.echo.setScript("10.0.0.1", {IcmpEcho::Failure::None, 8ms, 0ms});
    f.echo.hold();
    QTimer::singleShot(0, [&] {
        QTRY_COMPARE(f.echo.waiting(), 1);
        // The window closes before the reply is released, so the series ends after that one
        // request and its reply adds no line. The test must also stop counting as running, or cesu
        // would stay disabled.
        f.wiring->speedTestWindow().close();
        f.echo.release();
    });
    clickCesu(f);
    QCOMPARE(f.echo.callCount(), 1);
    QVERIFY(listed(f).isEmpty());
    QVERIFY(!f.wiring->speedTestWindow().test().isRunning());
    QVERIFY(f.c().cesu->isEnabled());
}

// The retry button pressed while a series waits starts nothing: still seven requests.
void SpeedTestWindowTest::secondStartDuringTheSeriesIsIgnored() {
    CatalogueFixture f;
    f.firstShow(f.demoText());
    f.echo.setScript("10.0.0.1", {IcmpEcho::Failure::None, 8ms, 0ms});
    f.echo.hold();
    QTimer::singleShot(0, [&] {
        QTRY_COMPARE(f.echo.waiting(), 1);
        // The same button starts a new series once the first is over; while one is waiting, its
        // press must neither send requests nor clear the list.
        f.wiring->speedTestWindow().Button1()->click();
        f.echo.release();
    });
    clickCesu(f);
    QCOMPARE(f.echo.callCount(), 7);
    QCOMPARE(listed(f).size(), 7);
}

QTEST_MAIN(SpeedTestWindowTest)
#include "tst_speed_test_window.moc"
