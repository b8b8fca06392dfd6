// The sign-in window's stored preferences: what a sign-in writes with and without "记住密码",
// and what the window's creation loads back, the stored language included, up to the first value
// it cannot read.
#include "gui/sign_in_fixture.h"

#include <QtTest>
#include <QtWidgets>

using namespace vantor;

// Drives the real sign-in window against a local reference service and checks two directions: what
// a sign-in leaves in the registry values, and what opening the window makes of values already
// there. The first tests sign in through one SignInProgram and reopen its window, so the second
// opening reads what the first one stored. The data-driven test plants values before opening and
// compares the controls, captions and language afterwards. The last test applies a stored language
// without opening the sign-in window. The server process is shared by all tests and reset before
// each.
class SignInPreferencesTest : public QObject {
    Q_OBJECT

    RefServerProcess m_server;
    OpenccTraditional m_converter;

    // Builds the expected Traditional caption from Simplified text by the OpenCC s2t conversion,
    // so the literal has to be UTF-8 and the converter valid.
    QString traditional(const char* simplified) const {
        return m_converter.toTraditional(QString::fromUtf8(simplified));
    }

private Q_SLOTS:
    // A failure here makes Qt Test skip the test functions, so none runs without the converter or
    // the server.
    void initTestCase() {
        QVERIFY2(m_converter.isValid(), "OpenCC s2t is needed for this test");
        QVERIFY2(m_server.start(), m_server.output().constData());
    }

    // Qt Test calls this before each data row too, so rows don't inherit service state from one
    // another.
    void init() { resetService(m_server); }

    void rememberedPassword() {
        SignInProgram p(m_server);
        p.open();
        p.c().chkpass->setChecked(true);
        // The outer spaces are deliberate: the sign-in must succeed with them, and the reopened
        // window must show both texts untrimmed.
        p.signIn(QStringLiteral(" demo "), QStringLiteral("demo1234 "));
        QVERIFY(p.results().signedIn);

        p.open();
        QVERIFY(p.c().chkpass->isChecked());
        QCOMPARE(p.c().edt_user->text(), QStringLiteral(" demo "));
        QCOMPARE(p.c().edt_pass->text(), QStringLiteral("demo1234 "));
    }

    void forgottenPassword() {
        SignInProgram p(m_server);
        p.open();
        p.c().chkpass->setChecked(true);
        p.signIn(QStringLiteral("demo"), QStringLiteral("demo1234"));
        const std::optional<RegistryValue> user = p.stored(QStringLiteral("username"));
        const std::optional<RegistryValue> password = p.stored(QStringLiteral("password"));
        // Both values must exist at this point; otherwise the later comparisons could pass as one
        // empty optional against another.
        QVERIFY(user && password);

        p.open();
        p.c().chkpass->setChecked(false);
        p.signIn(QStringLiteral("demo"), QStringLiteral("demo1234"));
        QVERIFY(p.results().signedIn);
        // Signing in with the box cleared writes 0 to the flag but leaves the earlier user name
        // and password values as they were. The empty fields after reopening therefore come from
        // the flag, not from deleted values.
        QCOMPARE(p.stored(QStringLiteral("savepassword")), RegistryValue::dword(0));
        QCOMPARE(p.stored(QStringLiteral("username")), user);
        QCOMPARE(p.stored(QStringLiteral("password")), password);

        p.open();
        QVERIFY(!p.c().chkpass->isChecked());
        QCOMPARE(p.c().edt_user->text(), QString());
        QCOMPARE(p.c().edt_pass->text(), QString());
    }

    void neverRemembered() {
        SignInProgram p(m_server);
        p.open();
        p.signIn(QStringLiteral("demo"), QStringLiteral("demo1234"));
        QVERIFY(p.results().signedIn);
        // The flag is written even when the box was never ticked, while the other two values stay
        // absent rather than being stored empty.
        QCOMPARE(p.stored(QStringLiteral("savepassword")), RegistryValue::dword(0));
        QCOMPARE(p.stored(QStringLiteral("username")), std::nullopt);
        QCOMPARE(p.stored(QStringLiteral("password")), std::nullopt);
    }

    void storedPreferences_data() {
        // Values as "name=s:text" (string), "name=d:n" (DWORD) or "name=p:text" (protected).
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // The selected entry of the language list and the language in force are separate columns
        // because they can differ: a stored "5" leaves the list at -1 while the language stays at
        // its initial value.
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("languageIndex");
        QTest::addColumn<QString>("loginButton");
        QTest::addColumn<QString>("mainCaption");
        // Differs in its second character from the Simplified caption "登  录", so the button shows
        // whether Simplified was applied or the window kept its design text, although the list
        // stands at 0 in both cases.
        const QString design = QStringLiteral("登  陆");
        const QString title = QStringLiteral("Vantor v6.0");
        const QString english = QStringLiteral("ZO Videzav Ererir v6.0");
        const int initial = Language::Initial;
        QTest::newRow("nothing stored") << QStringList{} << false << ""
                                        << "" << 0 << initial << design << title;
        QTest::newRow("savelang 1 opens in English")
            << QStringList{"savelang=s:1"} << false << ""
            << "" << 1 << int(Language::English) << "Login" << english;
        QTest::newRow("savelang 2 opens in Traditional")
            << QStringList{"savelang=s:2"} << false << ""
            << "" << 2 << int(Language::Traditional) << traditional("登  录") << title;
        QTest::newRow("savelang 0 opens in Simplified")
            << QStringList{"savelang=s:0"} << false << ""
            << "" << 0 << int(Language::Simplified) << "登  录" << title;
        QTest::newRow("savelang 5 selects nothing") << QStringList{"savelang=s:5"} << false << ""
                                                    << "" << -1 << initial << design << title;
        QTest::newRow("savelang -1 selects nothing") << QStringList{"savelang=s:-1"} << false << ""
                                                     << "" << -1 << initial << design << title;
        // Empty and non-numeric text leave the list at 0, unlike the out-of-range numbers above,
        // which clear the selection; in neither case is a language applied.
        QTest::newRow("empty savelang") << QStringList{"savelang=s:"} << false << ""
                                        << "" << 0 << initial << design << title;
        QTest::newRow("savelang not a number") << QStringList{"savelang=s:en"} << false << ""
                                               << "" << 0 << initial << design << title;
        QTest::newRow("savelang of the wrong type") << QStringList{"savelang=d:1"} << false << ""
                                                    << "" << 0 << initial << design << title;
        QTest::newRow("remembered")
            << QStringList{"savepassword=d:1", "username=s: alice", "password=p:s3cret pass",
                           "savelang=s:1"}
            << true << " alice"
            << "s3cret pass" << 1 << int(Language::English) << "Login" << english;
        QTest::newRow("a password not in protected form is the password")
            << QStringList{"savepassword=d:1", "username=s:alice", "password=s:plain"} << true
            << "alice"
            << "plain" << 0 << initial << design << title;
        QTest::newRow("not remembered")
            << QStringList{"savepassword=d:0", "username=s:alice", "password=p:s3cret"} << false
            << ""
            << "" << 0 << initial << design << title;
        // This row and the next two pin down the reading order: savepassword, username, password,
        // then savelang. What was read before the unreadable value stays in effect, so a bad
        // username still leaves the box ticked, and a bad password still leaves "alice" filled in.
        // The valid savelang "1" is not reached in any of them.
        QTest::newRow("savepassword of the wrong type ends the loading")
            << QStringList{"savepassword=s:1", "username=s:alice", "savelang=s:1"} << false << ""
            << "" << 0 << initial << design << title;
        QTest::newRow("username of the wrong type ends the loading")
            << QStringList{"savepassword=d:1", "username=d:7", "password=p:s3cret", "savelang=s:1"}
            << true << ""
            << "" << 0 << initial << design << title;
        QTest::newRow("password of the wrong type ends the loading")
            << QStringList{"savepassword=d:1", "username=s:alice", "password=d:1", "savelang=s:1"}
            << true << "alice"
            << "" << 0 << initial << design << title;
    }

    void storedPreferences() {
        QFETCH(QStringList, values);
        QFETCH(bool, remember);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, item);
        QFETCH(int, languageIndex);
        QFETCH(QString, loginButton);
        QFETCH(QString, mainCaption);
        SignInProgram p(m_server);
        for (const QString& v : values) {
            // Splits at the first "=" and then the first ":", keeping the rest whole:
            // "password=p:s3cret pass" gives the name "password", the kind "p" and the text
            // "s3cret pass". With "savelang=s:" the text is empty, so an empty string is stored,
            // which is a different case from no value.
            const QString name = v.section(u'=', 0, 0);
            const QString kind = v.section(u'=', 1).section(u':', 0, 0);
            const QString text = v.section(u'=', 1).section(u':', 1);
            if (kind == QLatin1String("d"))
                p.put(name, RegistryValue::dword(text.toUInt()));
            else if (kind == QLatin1String("p"))
                p.put(name, RegistryValue::string(p.shell.passwords.protect(text)));
            else
                p.put(name, RegistryValue::string(text));
        }
        // The values have to be in place before this call, since the window loads them while it is
        // being created.
        p.open();
        QCOMPARE(p.c().chkpass->isChecked(), remember);
        QCOMPARE(p.c().edt_user->text(), user);
        QCOMPARE(p.c().edt_pass->text(), password);
        QCOMPARE(p.c().lang->currentIndex(), item);
        QCOMPARE(p.shell.language.index(), languageIndex);
        QCOMPARE(p.c().btn_login->text(), loginButton);
        // The stored language has to reach beyond the sign-in window: its title, the main window's
        // title and the title in the shared state must all agree.
        QCOMPARE(p.login->windowTitle(), mainCaption);
        QCOMPARE(p.main.windowTitle(), mainCaption);
        QCOMPARE(p.shell.state.title, mainCaption);
    }

    void secondWindowAppliesStoredLanguage() {
        SignInProgram p(m_server);
        p.put(QStringLiteral("savelang"), RegistryValue::string(QStringLiteral("1")));
        // Storing the value alone must not switch the language; this check ensures that the change
        // seen below comes from the explicit call, as no sign-in window is opened here.
        QCOMPARE(p.shell.language.index(), int(Language::Initial));
        applyStoredPreferencesAgain(p.shell.context, &p.main);
        QCOMPARE(p.shell.language.index(), int(Language::English));
        QCOMPARE(p.main.windowTitle(), QStringLiteral("ZO Videzav Ererir v6.0"));
        QCOMPARE(p.main.controls().btn_conn->text(), QStringLiteral("Connect"));
    }
};

QTEST_MAIN(SignInPreferencesTest)
#include "tst_sign_in_preferences.moc"
