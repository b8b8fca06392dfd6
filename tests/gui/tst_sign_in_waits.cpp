// The sign-in waits for the service in a nested event loop while the window stays live: a second
// Enter during that wait must not start a second sign-in, and closing the window during it must
// end the sign-in without effect. Driven through the real sign-in window against a reference
// service whose sign-in reply is held back.
#include "gui/sign_in_fixture.h"

#include <QtTest>
#include <QtWidgets>

using namespace vantor;

namespace {

enum class Closing { CloseBox, ExitButton };

const QString signInScript = QStringLiteral("usercheckqz06.php");

} // namespace

Q_DECLARE_METATYPE(Closing)

class SignInWaitsTest : public QObject {
    Q_OBJECT

    RefServerProcess m_server;

    void holdBackTheSignInReply() {
        m_server.control(
            "POST", QStringLiteral("/faults"),
            {{QStringLiteral("path"), QStringLiteral("/sysadmin/useradmin/") + signInScript},
             {QStringLiteral("delayMs"), 1500}});
    }

    int signInPosts() const {
        int posts = 0;
        for (const QString& step : requestTrail(m_server))
            posts += step.endsWith(signInScript) ? 1 : 0;
        return posts;
    }

    // Runs the real sign-in window; once it shows, types the demo account, presses Enter in the
    // password field and calls `duringTheWait` while that sign-in waits for its reply.
    bool signInWith(ShellFixture& shell, Tfrmmain& main,
                    const std::function<void(Tfrmlogin&)>& duringTheWait) {
        const auto user = whenModalShows<Tfrmlogin>([&duringTheWait](Tfrmlogin& login) {
            login.controls().edt_user->setText(QStringLiteral("demo"));
            login.controls().edt_pass->setText(QStringLiteral("demo1234"));
            const QPointer<Tfrmlogin> window(&login);
            QTimer::singleShot(300, &login, [window, &duringTheWait] {
                if (window)
                    duringTheWait(*window);
            });
            QTest::keyClick(login.controls().edt_pass, Qt::Key_Return);
        });
        return runSignIn(shell.context, &main);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_server.start(), m_server.output().constData()); }

    void init() {
        resetService(m_server);
        holdBackTheSignInReply();
    }

    void aSecondEnterDuringTheWaitIsIgnored() {
        ShellFixture shell(m_server);
        Tfrmmain main(shell.state.title);
        int postsAtTheSecondEnter = -1;
        const bool signedIn = signInWith(shell, main, [&](Tfrmlogin& login) {
            postsAtTheSecondEnter = signInPosts();
            QTest::keyClick(login.controls().edt_pass, Qt::Key_Return);
            QTest::keyClick(login.controls().edt_user, Qt::Key_Enter);
        });
        QVERIFY(signedIn);
        QCOMPARE(postsAtTheSecondEnter, 1); // the first sign-in was really waiting
        QCOMPARE(signInPosts(), 1);
        QVERIFY(shell.messages.shown.isEmpty());
    }

    void closingDuringTheWaitEndsWithoutASignIn_data() {
        QTest::addColumn<Closing>("closing");
        QTest::newRow("close box") << Closing::CloseBox;
        QTest::newRow("exit button") << Closing::ExitButton;
    }

    void closingDuringTheWaitEndsWithoutASignIn() {
        QFETCH(Closing, closing);
        ShellFixture shell(m_server);
        Tfrmmain main(shell.state.title);
        const bool signedIn = signInWith(shell, main, [&](Tfrmlogin& login) {
            if (closing == Closing::CloseBox)
                login.close();
            else
                login.controls().btn_exit->click();
        });
        QVERIFY(!signedIn);
        QVERIFY(!shell.context.results.signedIn);
        QVERIFY(!main.isVisible());
        // The held-back sign-in post is the last request: no catalogue, no second sign-in.
        const QStringList trail = requestTrail(m_server);
        QVERIFY2(!trail.isEmpty() && trail.last().endsWith(signInScript),
                 qPrintable(trail.join(u',')));
        QCOMPARE(signInPosts(), 1);
        QVERIFY(shell.messages.shown.isEmpty());
    }
};

QTEST_MAIN(SignInWaitsTest)
#include "tst_sign_in_waits.moc"
