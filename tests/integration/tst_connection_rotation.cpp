// The connection taken down and put up again without the user choosing a line, on the real
// stack (see tst_connection_dial.cpp): a dropped link noticed and redialed, the automatic change
// of line wrapping round the area, and the one-key change refused during its cooldown. Root only.

#include "connection_dial_stack.h"

using namespace vantor;
using namespace vantor::test;

namespace {

const QString FirstLine = QStringLiteral("127.0.9.1");
const QString SecondLine = QStringLiteral("127.0.9.2");
const QString LastLine = QStringLiteral("127.0.9.3");
const QString DroppingLine = QStringLiteral("127.0.9.4");

} // namespace

class TestConnectionRotation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void droppedLinkIsRedialed();
    void automaticChangeAtTheLastLineTakesTheFirst();
    void oneKeyChangeInItsCooldownChangesNothing();

private:
    ConnectionDialStack m_stack;
};

void TestConnectionRotation::initTestCase() {
    const QString skip = m_stack.enter();
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    const QString error = m_stack.start(QJsonObject{
        {"lines", QJsonArray{scenarioLine(FirstLine, "1"), scenarioLine(SecondLine, "1"),
                             scenarioLine(LastLine, "1"), scenarioLine(DroppingLine, "1")}}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestConnectionRotation::droppedLinkIsRedialed() {
    auto f = m_stack.fixture({DroppingLine});
    f->runtime.redialcheck = QStringLiteral("2");
    f->runtime.redialtime = QStringLiteral("3");
    f->controller->btn_connClick();
    QVERIFY(waitForConnected(*f));
    QVERIFY(f->views.autodialstatus->isActive());

    // The service ends the link. Drop detection's tick is an hour away: the drop's own notice
    // runs it.
    f->views.autodialstatus->setInterval(3600 * 1000);
    const DialHandle dropped = f->controller->record().handle;
    QVERIFY(m_stack.dropLinks(DroppingLine));
    QVERIFY(QTest::qWaitFor([&] { return f->controller->redialCount() == 1; }, Generous));
    QCOMPARE(f->balloons.count(QStringLiteral("Status Info|vpn is disconnected")), 1);
    QCOMPARE(f->controller->redialCount(), 1);
    // From the first redial on, drop detection runs at the configured interval.
    QCOMPARE(f->views.autodialstatus->interval(), 3000);
    QVERIFY(f->views.autodialstatus->isActive());
    QVERIFY(waitForConnected(*f));
    QVERIFY(f->controller->record().handle != dropped);
    QCOMPARE(m_stack.connectedLinks(DroppingLine), 1);

    // The next drop is noticed and redialed by the timer itself.
    QVERIFY(m_stack.dropLinks(DroppingLine));
    QVERIFY(QTest::qWaitFor([&] { return f->controller->redialCount() == 2; }, Generous));
    QCOMPARE(f->balloons.count(QStringLiteral("Status Info|vpn is disconnected")), 2);
    QVERIFY(waitForConnected(*f));
    QCOMPARE(f->views.statuslabel->text(), QStringLiteral("Connected"));
    QCOMPARE(m_stack.connectedLinks(DroppingLine), 1);
    // The old line's interface goes a moment after the new line is up: the engine closes it
    // beside the next dial.
    QVERIFY(QTest::qWaitFor([] { return dialInterfaces().size() == 1; }, Generous));

    f->controller->btn_disconnClick();
    QVERIFY(!f->views.autodialstatus->isActive());
    QVERIFY(waitForNoDialInterface());
}

void TestConnectionRotation::automaticChangeAtTheLastLineTakesTheFirst() {
    auto f = m_stack.fixture({FirstLine, SecondLine, LastLine});
    f->runtime.aclcheck = QStringLiteral("2");
    f->runtime.acltime = QStringLiteral("30");
    f->selectLine(2);
    f->controller->btn_connClick();
    QVERIFY(waitForConnected(*f));
    QCOMPARE(f->controller->record().serverAddress, LastLine);
    QVERIFY(f->views.autochangeline->isActive());
    QCOMPARE(f->views.autochangeline->interval(), 40000);

    // Its tick, as the timer would run it.
    f->controller->autochangelineTimer();
    QVERIFY(waitForConnected(*f));
    QCOMPARE(f->controller->record().serverAddress, FirstLine);
    QCOMPARE(f->views.IPAddrTxt->currentText(), FirstLine);
    QCOMPARE(f->views.vt1->currentIndex().row(), 0);
    QCOMPARE(m_stack.connectedLinks(FirstLine), 1);
    QVERIFY(QTest::qWaitFor([&] { return m_stack.connectedLinks(LastLine) == 0; }, Generous));
    // The old line's interface goes a moment after the new line is up: the engine closes it
    // beside the next dial.
    QVERIFY(QTest::qWaitFor([] { return dialInterfaces().size() == 1; }, Generous));
    // The change keeps running for the next tick.
    QVERIFY(f->views.autochangeline->isActive());

    f->controller->btn_disconnClick();
    QVERIFY(!f->views.autochangeline->isActive());
    QVERIFY(waitForNoDialInterface());
}

void TestConnectionRotation::oneKeyChangeInItsCooldownChangesNothing() {
    auto f = m_stack.fixture({FirstLine, SecondLine});
    f->runtime.shortcutkeycheck = QStringLiteral("2");
    f->controller->btn_connClick();
    QVERIFY(waitForConnected(*f));
    QCOMPARE(f->controller->record().serverAddress, FirstLine);

    // A first change moves on to the next line and starts the cooldown.
    f->controller->onechangelineClick();
    QVERIFY(f->views.onechangetime->isActive());
    QVERIFY(waitForConnected(*f));
    QCOMPARE(f->controller->record().serverAddress, SecondLine);
    QVERIFY(f->warnings.isEmpty());
    const DialHandle handle = f->controller->record().handle;

    // A second one during the cooldown only warns.
    f->controller->onechangelineClick();
    QCOMPARE(f->warnings, QStringList{QStringLiteral(
                              "You replace the IP too much, do not tired, please wait a moment")});
    QVERIFY(f->controller->record().connected);
    QCOMPARE(f->controller->record().handle, handle);
    QCOMPARE(f->controller->record().serverAddress, SecondLine);
    QCOMPARE(f->views.IPAddrTxt->currentText(), SecondLine);
    QCOMPARE(f->views.statuslabel->text(), QStringLiteral("Connected"));
    QCOMPARE(m_stack.connectedLinks(SecondLine), 1);
    // The old line's interface goes a moment after the new line is up: the engine closes it
    // beside the next dial.
    QVERIFY(QTest::qWaitFor([] { return dialInterfaces().size() == 1; }, Generous));

    f->controller->btn_disconnClick();
    QVERIFY(waitForNoDialInterface());
}

QTEST_MAIN(TestConnectionRotation)
#include "tst_connection_rotation.moc"
