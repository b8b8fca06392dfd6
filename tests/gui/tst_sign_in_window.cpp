// The sign-in window's controls: the language list and its double click, Enter in the edits, the
// ways out, the account-window buttons, the banner page, and the bulletin beside the window.
#include "gui/sign_in_fixture.h"
#include "windows/bulletin_window.h"
#include "windows/web_pane.h"

#include <QtTest>
#include <QtWidgets>

using namespace vantor;

namespace {

// Counts mouse presses on whatever objects it is installed on. Returning false lets the event go
// on to its target, so watching does not change the click. A press that a child ignores is offered
// to its parent, so one click can count more than once.
class PressCounter : public QObject {
public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

} // namespace

class SignInWindowTest : public QObject {
    Q_OBJECT

    RefServerProcess m_server;

private Q_SLOTS:
    // One server process serves the whole class. If it does not start, its own output becomes the
    // failure message and QtTest runs none of the tests.
    void initTestCase() { QVERIFY2(m_server.start(), m_server.output().constData()); }

    // Runs before every test and every data row. The server outlives them, so checks that count
    // requests depend on this reset.
    void init() { resetService(m_server); }

    void languageListSwitches() {
        SignInProgram p(m_server);
        p.open();
        // A single key press has to reach four places: the list, the shared language, this
        // window's button and the main window's title.
        QTest::keyClick(p.c().lang, Qt::Key_Down);
        QCOMPARE(p.c().lang->currentIndex(), EnglishItem);
        QCOMPARE(p.shell.language.index(), int(Language::English));
        QCOMPARE(p.c().btn_login->text(), QStringLiteral("Login"));
        QCOMPARE(p.main.windowTitle(), QStringLiteral("ZO Videzav Ererir v6.0"));
    }

    void languageDoubleClick_data() {
        // Must come first: it also sets up the columns that the extra row below fills.
        addLanguageDoubleClickRows();
        QTest::newRow("nothing selected to 简体中文")
            << -1 << 0 << int(Language::Simplified) << "登  录";
    }

    void languageDoubleClick() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, languageIndex);
        QFETCH(QString, loginButton);
        SignInProgram p(m_server);
        p.open();
        p.c().lang->setCurrentIndex(from);
        // The double click is built by hand and sent alone, without the separate press and release
        // that QTest::mouseDClick would add. sendEvent delivers it before returning, so the checks
        // need no wait.
        QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(5, 5),
                                p.c().lang->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(p.c().lang, &doubleClick);
        QCOMPARE(p.c().lang->currentIndex(), to);
        QCOMPARE(p.shell.language.index(), languageIndex);
        QCOMPARE(p.c().btn_login->text(), loginButton);
    }

    void enterInAnEditSignsInOnce_data() {
        QTest::addColumn<QString>("edit");
        QTest::newRow("edt_user") << "edt_user";
        QTest::newRow("edt_pass") << "edt_pass";
    }

    void enterInAnEditSignsInOnce() {
        QFETCH(QString, edit);
        SignInProgram p(m_server);
        p.open();
        p.login->show();
        // The data row holds the edit's object name, so a renamed control fails at the QVERIFY
        // below rather than crashing.
        auto* field = p.login->findChild<QLineEdit*>(edit);
        QVERIFY(field);

        // With both edits empty, one key press must bring exactly one message. If the edit and a
        // default button both acted on Enter, there would be two.
        p.type(QString(), QString());
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(p.shell.messages.shown.size(), 1);

        p.type(QStringLiteral("demo"), QStringLiteral("demo1234"));
        QTest::keyClick(field, Qt::Key_Enter);
        QVERIFY(p.results().signedIn);
        // signedIn would also be true after two sign-ins, so the requests on the server are
        // counted. Return and the keypad's Enter are different keys, and each is used once here.
        QCOMPARE(requestTrail(m_server).count(QStringLiteral("8006 usercheckqz06.php")), 1);
    }

    void leavingCloses_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Esc") << true;
        QTest::newRow("btn_exit") << false;
    }

    void leavingCloses() {
        QFETCH(bool, escape);
        SignInProgram p(m_server);
        p.open();
        p.login->show();
        if (escape)
            QTest::keyClick(p.c().edt_user, Qt::Key_Escape);
        else
            p.c().btn_exit->click();
        QVERIFY(!p.login->isVisible());
        QCOMPARE(p.login->result(), int(QDialog::Rejected));
        QVERIFY(!p.results().signedIn);
        // Showing the window and leaving it must together put no request on the service's record.
        QVERIFY(serviceRequests(m_server).isEmpty());
    }

    void accountWindowButtons() {
        SignInProgram p(m_server);
        int registrations = 0;
        int topUps = 0;
        // The first callback belongs to sButton1 and the second to sButton2; separate counters
        // would reveal a swap.
        p.open({[&] { ++registrations; }, [&] { ++topUps; }});
        p.c().sButton1->click();
        QCOMPARE(registrations, 1);
        QCOMPARE(topUps, 0);
        p.c().sButton2->click();
        QCOMPARE(topUps, 1);

        p.open(); // without windows to open, the buttons do nothing
        p.c().sButton1->click();
        p.c().sButton2->click();
        // Still one of each from the first half, so reopening has dropped the earlier callbacks.
        QCOMPARE(registrations + topUps, 2);
    }

    void bannerOnShow() {
        SignInProgram p(m_server);
        p.open();
        // Empty before the show, so the address checked below can come only from showing the
        // window.
        QVERIFY(p.c().wb1->url().isEmpty());
        p.login->show();
        QCOMPARE(p.c().wb1->url(), QUrl(p.shell.service.bannerPage()));
    }

    void bulletinBesideTheWindow() {
        SignInProgram p(m_server);
        p.open();
        // Switched to English on purpose: the bulletin's title is expected in Chinese all the
        // same.
        p.switchTo(EnglishItem);
        p.login->move(40, 60);
        p.login->show();
        // The bulletin is opened by Timer1 some time after the show, hence the wait. The timer
        // must have stopped once it is open.
        QTRY_VERIFY(openBulletin());
        QPointer<TForm5> bulletin = openBulletin();
        QVERIFY(bulletin->isVisible());
        // The bulletin sits 355 to the right of the window at the same height: 40 + 355 = 395, 60.
        // After the move below it must follow to 200 + 355 = 555, 130.
        QCOMPARE(bulletin->pos(), QPoint(40 + 355, 60));
        QCOMPARE(bulletin->size(), QSize(211, 323));
        QCOMPARE(bulletin->windowTitle(), QStringLiteral("公告栏"));
        QVERIFY(!bulletin->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!bulletin->parentWidget());
        QCOMPARE(bulletin->WebBrowser1()->url(), QUrl(p.shell.service.bulletinPage()));
        QCOMPARE(bulletin->WebBrowser1()->geometry(), QRect(0, 0, 211, 323));
        QVERIFY(!p.login->timers().Timer1->isActive());

        p.login->move(200, 130);
        QTRY_COMPARE(bulletin->pos(), QPoint(200 + 355, 130));

        p.signIn(QStringLiteral("demo"), QStringLiteral("demo1234"));
        QVERIFY(p.results().signedIn);
        // The QPointer turns null only when the object is destroyed, so a bulletin that was merely
        // hidden by the sign-in would fail here.
        QVERIFY(bulletin.isNull());
    }

    void bulletinWaitsUntilTheWindowShows() {
        SignInProgram p(m_server);
        p.open();
        // The spy is connected after the window's own handler, so that handler has run.
        QSignalSpy ticks(p.login->timers().Timer1, &QTimer::timeout);
        // One tick passes with the window still hidden. It must open nothing and leave the timer
        // running, as a later tick has to open the bulletin after the show.
        QVERIFY(ticks.wait(30000));
        QVERIFY(!openBulletin());
        QVERIFY(p.login->timers().Timer1->isActive());
        p.login->show();
        QTRY_VERIFY(openBulletin());
    }

    // The sign-in window is modal, yet the bulletin opened beside it takes the mouse.
    void bulletinTakesInputBesideTheModalWindow() {
        ShellFixture shell(m_server);
        Tfrmmain main(shell.state.title);
        PressCounter counter;
        // Stays -1 if the click below is never made, which the final check rejects just like zero.
        int presses = -1;
        QTimer user;
        user.setInterval(20);
        // runSignIn blocks in the modal window's event loop, so this timer plays the user. It does
        // nothing until both windows exist, then stops itself so that the click is made once.
        connect(&user, &QTimer::timeout, this, [&] {
            TForm5* bulletin = openBulletin();
            auto* login = qobject_cast<Tfrmlogin*>(QApplication::activeModalWidget());
            if (!bulletin || !login)
                return;
            user.stop();
            bulletin->WebBrowser1()->installEventFilter(&counter);
            // The press may land on a widget inside the pane, so its children are watched too.
            for (QWidget* w : bulletin->WebBrowser1()->findChildren<QWidget*>())
                w->installEventFilter(&counter);
            // Through the window system, where input to windows behind a modal one is dropped.
            QTest::mouseClick(bulletin->windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
            presses = counter.presses;
            // Leaving the window ends the modal loop; without it runSignIn below would not return.
            login->controls().btn_exit->click();
        });
        user.start();
        QVERIFY(!runSignIn(shell.context, &main));
        QVERIFY(presses > 0);
    }

    void bulletinStaysAfterAFailedSignIn() {
        SignInProgram p(m_server);
        p.open();
        p.login->show();
        QTRY_VERIFY(openBulletin());
        p.signIn(QStringLiteral("demo"), QStringLiteral("wrong"));
        QVERIFY(openBulletin());
        // Destroying the flow must take the bulletin with it, although a failed sign-in leaves it
        // open.
        p.flow.reset();
        QVERIFY(!openBulletin());
    }
};

QTEST_MAIN(SignInWindowTest)
#include "tst_sign_in_window.moc"
