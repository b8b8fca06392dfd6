// The connection core without any widget: a recording view and services on a QCoreApplication,
// against the real stack (see tst_connection_dial.cpp). A connect, a one-key change to the next
// line and a dropped link's redial show the same texts, in the same order, as in the main window,
// and the link's events a headless view prints. Root only.

#include "connection_dial_stack.h"
#include "platform/linux/text/opencc_traditional.h"
#include "vpn/connection_controller.h"

#include <QStringListModel>

using namespace vantor;
using namespace vantor::test;

namespace {

const QString FirstLine = QStringLiteral("127.0.10.1");
const QString SecondLine = QStringLiteral("127.0.10.2");

// A view that keeps what a window would show, and writes down, in order, each change of the
// status line and each event of the link.
class RecordingView final : public ConnectionView {
public:
    // The first line starts out both current and focused. An empty list is harmless: value(0) then
    // gives an empty string and index(0, 0) an invalid index.
    explicit RecordingView(const QStringList& lines) : m_lines(lines) {
        m_current = lines.value(0);
        m_focused = m_lines.index(0, 0);
    }

    // The test compares this list whole and in order, so a new kind of entry, or one written at
    // another moment, has to be matched in its expected list.
    QStringList story;           // "status TEXT", "connected LINE", "changing LINE", ...
    QList<ConnectedLink> links;  // each link that came up
    QStringList balloons, boxes; // "title|text", "box TEXT"
    QList<int> dropCodes;
    bool connectControlsEnabled = true;

    QString currentLine() const override { return m_current; }
    QString currentArea() const override { return QStringLiteral("测试"); }
    DialMode selectedMode() const override { return DialMode::Two; }
    int routeTypeIndex() const override { return 1; }
    QString routeTypeText() const override { return QString(); } // no routes planned
    bool enhancedEncryption() const override { return false; }

    const QAbstractItemModel* lineOrder() const override { return &m_lines; }
    QModelIndex focusedLine() const override { return m_focused; }
    void focusLine(const QModelIndex& line) override { m_focused = line; }
    void focusLineList() override {}
    // A name that is not in the list leaves no current line, rather than keeping the earlier one.
    void selectLine(const QString& name) override {
        m_current = m_lines.stringList().contains(name) ? name : QString();
    }
    void clearCurrentLine() override { m_current.clear(); }
    void focusCurrentLineChoice() override {}

    QString labelText(ConnectionLabel label) const override { return m_labels.value(label); }
    // Only the status label reaches the story, and only when its text differs from the stored one:
    // "Connected" set twice in a row gives one entry, so repeated writes by a timer do not show.
    // The comparison has to come before the store below, or no change would ever be seen.
    void setLabelText(ConnectionLabel label, const QString& text) override {
        if (label == ConnectionLabel::Status && m_labels.value(label) != text)
            story << QStringLiteral("status ") + text;
        m_labels[label] = text;
    }
    // Paint, button and tray calls without an effect here leave nothing in the story, so the test
    // says nothing about them.
    void paintLabel(ConnectionLabel, LabelInk) override {}

    void setConnectControlsEnabled(bool enabled) override { connectControlsEnabled = enabled; }
    void setConnectButtonEnabled(bool) override {}
    void showConnectedControls() override {}
    void releaseGameControls() override {}

    void trayBalloon(const QString& title, const QString& text) override {
        balloons << title + QLatin1Char('|') + text;
    }
    void trayHint(const QString&) override {}
    void minimizeToTray() override {}
    QString windowCaption() const override { return QStringLiteral("Vantor"); }
    void messageBox(const QString& text) override { boxes << QStringLiteral("box ") + text; }
    void warningBox(const QString& text) override { boxes << QStringLiteral("warning ") + text; }

    void linkUp(const ConnectedLink& link) override {
        story << QStringLiteral("connected ") + link.line;
        links << link;
    }
    void lineChanging(const QString& line) override { story << QStringLiteral("changing ") + line; }
    void linkDropped(int code, const QString&) override {
        story << QStringLiteral("dropped");
        dropCodes << code;
    }
    // No failure is expected in this test, so a failed dial breaks the comparison of the story and
    // puts its code and text in the output.
    void dialFailed(int code, const QString& text) override {
        story << QStringLiteral("failed %1 %2").arg(code).arg(text);
    }
    void disconnected() override { story << QStringLiteral("disconnected"); }

private:
    // Declared ahead of m_focused, which points into it: members are destroyed in reverse, so the
    // index goes before its model. lineOrder() hands out this member's address, valid only as long
    // as the view lives.
    QStringListModel m_lines;
    QString m_current;
    QPersistentModelIndex m_focused;
    QHash<ConnectionLabel, QString> m_labels;
};

// The signed-in account and the service of the stack; nothing else to prepare or route.
class StackServices final : public ConnectionServices {
public:
    // Keeps a reference to the stack, which must outlive this object, but its own copy of the
    // catalogue.
    StackServices(ConnectionDialStack& stack, const QMap<QString, QString>& catalogue)
        : m_stack(stack), m_catalogue(catalogue) {}

    // The last text comes back in the connected balloon, which the test counts word for word.
    SignedInAccount account() const override {
        return {m_stack.account, m_stack.accountPassword, QStringLiteral("30 days left")};
    }
    // The first argument plays no part, and a line missing from the catalogue gives an empty
    // string.
    QString catalogueValue(const QString&, const QString& line) const override {
        return m_catalogue.value(line);
    }
    // Derived in two steps from the same account, password and protocol: the sign-in keys first,
    // then the check keys made from those. The vantor:: is needed because this member's name hides
    // the free function of the same name.
    QString checkCode() const override {
        const SignInKeys keys =
            deriveSignInKeys(m_stack.account, m_stack.accountPassword, m_stack.protocol);
        const CheckKeys check = deriveCheckKeys(keys.nameKey, keys.passwordKey, m_stack.protocol);
        return vantor::checkCode(check.firstKey, check.secondKey, m_stack.protocol);
    }
    QString lineDetails(const QString& server, const QString& user, const QString& password,
                        const QString& code) override {
        return m_stack.requests->lineDetails(server, user, password, code);
    }
    L2tpReadiness prepareL2tp() override { return L2tpReadiness::Ready; }
    void applyRoutes() override {}
    void removeRoutes() override {}
    void stopBatchTest() override {}
    void resetExpiryReminders() override {}
    void cleanCookies() override {}
    void cleanCache() override {}
    std::uint32_t countryCode() const override { return 0; }
    QStringList guardHosts() const override { return {m_stack.server->address()}; }

private:
    ConnectionDialStack& m_stack;
    QMap<QString, QString> m_catalogue;
};

} // namespace

class TestConnectionCoreView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void connectChangeAndRedialThroughTheView();

private:
    ConnectionDialStack m_stack;
    OpenccTraditional m_converter;
};

void TestConnectionCoreView::initTestCase() {
    // Must come before start(). A text returned here is the reason the stack cannot be used, and a
    // skip in initTestCase skips the test functions as well.
    const QString skip = m_stack.enter();
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    const QString error = m_stack.start(QJsonObject{
        {"lines", QJsonArray{scenarioLine(FirstLine, "1"), scenarioLine(SecondLine, "1")}}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestConnectionCoreView::connectChangeAndRedialThroughTheView() {
    QMap<QString, QString> catalogue;
    // The address is encoded with the same protocol the controller is given below; the two must
    // agree for the line to be read back.
    for (const QString& line : {FirstLine, SecondLine})
        catalogue[line] = encodeLineAddress(line, m_stack.protocol) + ",name,rate,1,x";
    // The view, services, language, record and settings are all declared before the controller, so
    // they are destroyed after it.
    RecordingView view({FirstLine, SecondLine});
    StackServices services(m_stack, catalogue);
    Language language(m_converter);
    // The expected story below is in English, so the language is set before the controller shows
    // its first text.
    language.setIndex(Language::English);
    ConnectionRecord record;
    // These values go by position, so a reordering in RuntimeSettings would silently change what
    // the test sets.
    RuntimeSettings runtime{"1", "", "1", "2", "", "1", "2", "3", "1", "1"};
    ConnectionController core(view, services, language, *m_stack.dialup, m_stack.protocol, record,
                              runtime);
    core.runHandlersOnTicks();
    const ConnectionTimers& timers = core.timers();
    // Done only when the record says connected and the dial's monitor has stopped. The condition
    // is tested before any waiting, so a link that is still up satisfies it at once; each caller
    // must first be sure the previous link no longer counts.
    const auto connected = [&] {
        return QTest::qWaitFor([&] { return record.connected && !timers.dialupstatus->isActive(); },
                               Generous);
    };

    // Connect, then a one-key change to the next line.
    core.btn_connClick();
    QVERIFY(connected());
    QVERIFY(!view.connectControlsEnabled);
    core.onechangelineClick();
    // The change is still pending when the click returns: this timer is running, and the wait
    // below covers the dial to the second line.
    QVERIFY(timers.onechangetime->isActive());
    QVERIFY(connected());
    QCOMPARE(record.serverAddress, SecondLine);

    // The service ends the link; its own notice runs drop detection, which redials.
    timers.autodialstatus->setInterval(3600 * 1000);
    // At 3600 * 1000 ms the next tick of autodialstatus is an hour off, far beyond the wait, so a
    // redial can only come from the notice of the drop.
    QVERIFY(m_stack.dropLinks(SecondLine));
    // Waiting for the redial count first keeps the next check honest: the record may still show
    // the dropped link as connected just after dropLinks() returns.
    QVERIFY(QTest::qWaitFor([&] { return core.redialCount() == 1; }, Generous));
    QVERIFY(connected());

    core.btn_disconnClick();
    QVERIFY(view.connectControlsEnabled);
    QVERIFY(waitForNoDialInterface());

    // Read left to right, row by row: 3 entries for the connect, 7 for the line change, 5 for the
    // drop and redial, 3 for the disconnect, 18 in all. "Disconected" follows a hang-up and
    // "Disconnected" a dropped link; they are different texts and both must match exactly. A line
    // change reports "changing" where a plain disconnect reports "disconnected".
    const QStringList expected = {
        "status Connecting...",     "status Connected",
        "connected " + FirstLine,   "status ready to connect next line...",
        "status disconnecting....", "status Disconected",
        "changing " + SecondLine,   "status Connecting...",
        "status Connected",         "connected " + SecondLine,
        "status Disconnected",      "dropped",
        "status Connecting...",     "status Connected",
        "connected " + SecondLine,  "status disconnecting....",
        "status Disconected",       "disconnected",
    };
    QCOMPARE(view.story, expected);
    QVERIFY(view.boxes.isEmpty());
    // Only the dropped link gives this balloon; the line change and the final disconnect must not
    // add to it.
    QCOMPARE(view.balloons.count(QStringLiteral("Status Info|vpn is disconnected")), 1);
    // One balloon for each link that came up: the connect, the line change and the redial. The
    // same three make up view.links.
    QCOMPARE(view.balloons.count(QStringLiteral("Vantor|UserName:") + m_stack.account +
                                 QStringLiteral("\n30 days left")),
             3);
    // Each link as the headless view prints it: addresses inside the tunnel and its interface.
    QCOMPARE(view.links.size(), 3);
    for (const ConnectedLink& link : view.links) {
        QVERIFY2(!link.localAddress.isEmpty() && !link.remoteAddress.isEmpty(),
                 qPrintable(link.line));
        QVERIFY2(link.interfaceName.startsWith(QLatin1String("vantor")),
                 qPrintable(link.interfaceName));
    }
}

// Runs on a QCoreApplication, so a widget created anywhere in the connection core would abort the
// test.
QTEST_GUILESS_MAIN(TestConnectionCoreView)
#include "tst_connection_core_view.moc"
