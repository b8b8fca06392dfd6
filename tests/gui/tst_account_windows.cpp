// The registration, top-up and password windows against a running reference service: captions
// of every language at every show, the checks in order with their messages and focus, the reply
// tables (whole replies only), an unreachable service, where each window posts before and after
// a sign-in, a second submit while the first waits, and the hidden card-purchase button.
#include "gui/account_windows_fixture.h"
#include "windows/password_window.h"
#include "windows/registration_window.h"
#include "windows/top_up_window.h"

#include <QtTest>
#include <QtWidgets>
#include <memory>

using namespace vantor;

namespace {

enum class Kind { Registration, TopUp, Password };

std::unique_ptr<AccountWindow> makeWindow(Kind kind, const AccountWindowContext& context) {
    switch (kind) {
    case Kind::Registration:
        return std::make_unique<TForm2>(context);
    case Kind::TopUp:
        return std::make_unique<TForm3>(context);
    case Kind::Password:
        break;
    }
    return std::make_unique<TForm4>(context);
}

QString scriptOf(Kind kind) {
    switch (kind) {
    case Kind::Registration:
        return QStringLiteral("user_self_new_saveqz06.php");
    case Kind::TopUp:
        return QStringLiteral("reckon_new_saveqz06.php");
    case Kind::Password:
        break;
    }
    return QStringLiteral("mypass_saveqz06.php");
}

// Entries that pass every check of the window.
QMap<QString, QString> validEntries(Kind kind) {
    switch (kind) {
    case Kind::Registration:
        return {{"UserID", "newuser1"},
                {"Upassword", "secret12"},
                {"Upassword2", "secret12"},
                {"User_Mobile", "13800000000"}};
    case Kind::TopUp:
        return {{"UserID", "demo"},
                {"Upassword", "demo1234"},
                {"mycardid", "800000000000000001"},
                {"mycardpass", "card-pass-0001"}};
    case Kind::Password:
        break;
    }
    return {{"UserID", "demo"},
            {"Upassword", "demo1234"},
            {"Upassword1", "newpass1"},
            {"Upassword2", "newpass1"}};
}

// "name=value" texts over the valid entries.
void enter(AccountWindow& window, Kind kind, const QStringList& changes) {
    QMap<QString, QString> entries = validEntries(kind);
    for (const QString& change : changes)
        entries.insert(change.section(u'=', 0, 0), change.section(u'=', 1));
    for (auto e = entries.cbegin(); e != entries.cend(); ++e) {
        auto* edit = window.findChild<QLineEdit*>(e.key());
        QVERIFY2(edit, qPrintable(e.key()));
        edit->setText(e.value());
    }
}

QString text(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class AccountWindowsTest : public QObject {
    Q_OBJECT

    RefServerProcess m_server;

    void reset() {
        m_server.control("DELETE", QStringLiteral("/faults"));
        m_server.control("DELETE", QStringLiteral("/log"));
        m_server.control(
            "POST", QStringLiteral("/listeners"),
            {{QStringLiteral("listener"), m_server.node()}, {QStringLiteral("running"), true}});
    }
    void answer(Kind kind, const QString& body, int delayMs = 0) {
        QJsonObject fault{{QStringLiteral("path"), "/sysadmin/useradmin/" + scriptOf(kind)},
                          {QStringLiteral("body"), body},
                          {QStringLiteral("status"), 200}};
        if (delayMs > 0)
            fault.insert(QStringLiteral("delayMs"), delayMs);
        m_server.control("POST", QStringLiteral("/faults"), fault);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_server.start(), m_server.output().constData()); }
    void init() { reset(); }

    void captionsEachShow_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("languageIndex");
        QTest::addColumn<QStringList>("captions"); // "objectName=text", "title=..." first
        const QStringList registration{
            "title=帐户注册",    "sLabel1=用户名:", "sLabel2=密码:",
            "sLabel3=确认密码:", "sLabel5=电话:",   "sLabel6=邮箱:",
            "sLabel8=QQ/MSN:",   "sLabel7=地址:",   "sLabel9=这四项联系信息至少要填写一项",
            "sButton1=注册",     "sButton2=取消"};
        const QStringList topUp{"title=帐户充值",    "sLabel1=用户名:",      "sLabel2=密码:",
                                "sLabel3=充值卡号:", "sLabel4=充值密码:",    "sButton1=充值",
                                "sButton2=取消",     "sButton3=在线充值续费"};
        const QStringList password{"title=修改密码",  "sLabel1=用户名:",   "sLabel2=旧密码:",
                                   "sLabel3=新密码:", "sLabel4=确认密码:", "sButton1=修改",
                                   "sButton2=取消"};
        QTest::newRow("registration, Simplified")
            << Kind::Registration << int(Language::Simplified) << registration;
        QTest::newRow("registration, English")
            << Kind::Registration << int(Language::English)
            << QStringList{"title=Register",
                           "sLabel1=UserName:",
                           "sLabel2=Password:",
                           "sLabel3=Confirm Password:",
                           "sLabel5=Phone:",
                           "sLabel6=E-Mail:",
                           "sLabel8=QQ/MSN:",
                           "sLabel7=Address:",
                           "sLabel9=The above 4 at least need to fill in 1",
                           "sButton1=Submit",
                           "sButton2=Cancel"};
        QTest::newRow("registration, Traditional")
            << Kind::Registration << int(Language::Traditional) << registration;
        QTest::newRow("top-up, before any switch")
            << Kind::TopUp << int(Language::Initial) << topUp;
        QTest::newRow("top-up, English") << Kind::TopUp << int(Language::English)
                                         << QStringList{"title=Top Up by Pre-paid cards",
                                                        "sLabel1=UserID:",
                                                        "sLabel2=Password:",
                                                        "sLabel3=Card ID:",
                                                        "sLabel4=Card Password:",
                                                        "sButton1=Submit",
                                                        "sButton2=Cancel",
                                                        "sButton3=Buy Card"};
        QTest::newRow("top-up, Traditional") << Kind::TopUp << int(Language::Traditional) << topUp;
        QTest::newRow("password, Simplified")
            << Kind::Password << int(Language::Simplified) << password;
        QTest::newRow("password, English")
            << Kind::Password << int(Language::English)
            << QStringList{
                   "title=Update Password", "sLabel1=UserID:",           "sLabel2=Password:",
                   "sLabel3=New Password:", "sLabel4=Confirm Password:", "sButton1=Submit",
                   "sButton2=Cancel"};
        QTest::newRow("password, Traditional")
            << Kind::Password << int(Language::Traditional) << password;
    }
    void captionsEachShow() {
        QFETCH(Kind, kind);
        QFETCH(int, languageIndex);
        QFETCH(QStringList, captions);
        AccountWindowsFixture f(m_server);
        const auto window = makeWindow(kind, f.context);
        // Shown once in another language: the captions are set again at the next show.
        f.language.setIndex(languageIndex == Language::English ? Language::Simplified
                                                               : Language::English);
        window->show();
        window->hide();
        f.language.setIndex(languageIndex);
        window->show();
        for (const QString& caption : captions) {
            const QString name = caption.section(u'=', 0, 0);
            QString expected = caption.section(u'=', 1);
            if (languageIndex == Language::Traditional)
                expected = f.converter.toTraditional(expected);
            const QString shown = name == QLatin1String("title")
                                      ? window->windowTitle()
                                      : text(window->findChild<QWidget*>(name));
            QCOMPARE(shown, expected);
        }
    }

    // The checks in their order: the first that fails shows its warning and focuses its field;
    // nothing is sent and the window stays open. Rows without a message pass every check.
    void checks_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        const QString nameEmpty = QStringLiteral("用户名不能为空");
        const QString nameRule = QStringLiteral("用户名只能为字母和数字或两者的组合");
        for (Kind kind : {Kind::Registration, Kind::TopUp, Kind::Password}) {
            const QByteArray k = scriptOf(kind).toLatin1().left(6);
            QTest::addRow("%s: name empty", k.constData())
                << kind << QStringList{"UserID="} << nameEmpty << "UserID";
            QTest::addRow("%s: name of blanks", k.constData())
                << kind << QStringList{"UserID=   "} << nameEmpty << "UserID";
            QTest::addRow("%s: blank inside the name", k.constData())
                << kind << QStringList{"UserID=de mo"} << nameRule << "UserID";
            QTest::addRow("%s: Chinese character", k.constData())
                << kind << QStringList{"UserID=demo用"} << nameRule << "UserID";
            QTest::addRow("%s: punctuation", k.constData())
                << kind << QStringList{"UserID=demo_1"} << nameRule << "UserID";
            QTest::addRow("%s: blanks around the name pass", k.constData())
                << kind << QStringList{"UserID=  demo9  "} << ""
                << "";
        }
        const Kind r = Kind::Registration;
        QTest::newRow("registration: empty password")
            << r << QStringList{"Upassword=", "Upassword2="} << "密码至少6位"
            << "Upassword";
        QTest::newRow("registration: five characters")
            << r << QStringList{"Upassword=12345"} << "密码至少6位"
            << "Upassword";
        QTest::newRow("registration: blanks around do not count")
            << r << QStringList{"Upassword= 12345 ", "Upassword2= 12345 "} << "密码至少6位"
            << "Upassword";
        QTest::newRow("registration: confirmation of blanks")
            << r << QStringList{"Upassword2=   "} << "确认密码不能为空"
            << "Upassword2";
        QTest::newRow("registration: trailing blank breaks equality")
            << r << QStringList{"Upassword2=secret12 "} << "输入的二次密码不一致"
            << "Upassword";
        QTest::newRow("registration: contact fields of blanks")
            << r << QStringList{"User_Mobile=  ", "Email_Address= ", "User_QQ=", "User_Address= "}
            << "联系信息至少要填写一项"
            << "User_Mobile";
        QTest::newRow("registration: one contact field is enough")
            << r << QStringList{"User_Mobile=", "User_QQ=12345"} << ""
            << "";
        const Kind t = Kind::TopUp;
        QTest::newRow("top-up: password of blanks")
            << t << QStringList{"Upassword=  "} << "密码不能为空"
            << "Upassword";
        QTest::newRow("top-up: no card number")
            << t << QStringList{"mycardid="} << "充值卡号不能为空"
            << "mycardid";
        QTest::newRow("top-up: card number of 17")
            << t << QStringList{"mycardid=80000000000000000"} << "充值卡号格式不对"
            << "mycardid";
        QTest::newRow("top-up: card number of 18 with any characters")
            << t << QStringList{"mycardid=abcdefghijklmnopq!"} << ""
            << "";
        QTest::newRow("top-up: no card password")
            << t << QStringList{"mycardpass= "} << "充值卡密码不能为空"
            << "mycardpass";
        QTest::newRow("top-up: card password of 11")
            << t << QStringList{"mycardpass=card-pass-0"} << "充值卡密码格式不对"
            << "mycardpass";
        QTest::newRow("top-up: card password of 12")
            << t << QStringList{"mycardpass=card-pass-00"} << ""
            << "";
        const Kind p = Kind::Password;
        QTest::newRow("password: no current password")
            << p << QStringList{"Upassword="} << "旧密码不能为空"
            << "Upassword";
        QTest::newRow("password: empty new password")
            << p << QStringList{"Upassword1=", "Upassword2="} << "新密码至少6位"
            << "Upassword1";
        QTest::newRow("password: no confirmation")
            << p << QStringList{"Upassword2="} << "确认密码不能为空"
            << "Upassword2";
        QTest::newRow("password: trailing blank breaks equality")
            << p << QStringList{"Upassword2=newpass1 "} << "输入的二次密码不一致"
            << "Upassword1";
    }
    void checks() {
        QFETCH(Kind, kind);
        QFETCH(QStringList, entries);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        AccountWindowsFixture f(m_server);
        f.language.setIndex(Language::Simplified);
        answer(kind, QStringLiteral("no")); // a passing submit gets the failure row
        const auto window = makeWindow(kind, f.context);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        enter(*window, kind, entries);
        window->sButton1()->setFocus();
        window->sButton1()->click();
        QVERIFY(window->isVisible());
        const QList<LoggedPost> posts = loggedPosts(m_server);
        if (message.isEmpty()) {
            QCOMPARE(posts.size(), 1);
            // Sent trimmed.
            for (auto v = posts[0].fields.cbegin(); v != posts[0].fields.cend(); ++v)
                QCOMPARE(v.value(), v.value().trimmed());
            return;
        }
        QVERIFY(posts.isEmpty());
        QCOMPARE(f.messages.shown.size(), 1);
        const ShownMessageBox& box = f.messages.shown[0];
        QCOMPARE(box.text, message);
        QCOMPARE(box.icon, MessageBoxes::Icon::Warning);
        QCOMPARE(box.caption, f.title);
        QCOMPARE(window->focusWidget(), window->findChild<QWidget*>(focus));
    }

    // The English and Traditional messages of a check.
    void checkMessageLanguages() {
        AccountWindowsFixture f(m_server);
        f.language.setIndex(Language::English);
        TForm4 window(f.context);
        window.show();
        window.sButton1()->click();
        f.language.setIndex(Language::Traditional);
        window.UserID->setText(QStringLiteral("a b"));
        window.sButton1()->click();
        QCOMPARE(f.texts(), (QStringList{"The user name cannot be empty",
                                         f.converter.toTraditional(QStringLiteral(
                                             "用户名只能为字母和数字或两者的组合"))}));
    }

    // Whole replies only: the first equal word decides, everything else is the last row.
    void replies_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("closes");
        const Kind r = Kind::Registration, t = Kind::TopUp, p = Kind::Password;
        QTest::newRow("registration 1") << r << "1"
                                        << "已经停止注册功能，请联系客服" << false;
        QTest::newRow("registration 2") << r << "2"
                                        << "用户名已经存在，请重新输入用户名" << false;
        QTest::newRow("registration ok") << r << "ok"
                                         << "注册成功" << true;
        QTest::newRow("registration ok and a line break") << r << "ok\n"
                                                          << "注册失败，请再试" << false;
        QTest::newRow("registration OK") << r << "OK"
                                         << "注册失败，请再试" << false;
        QTest::newRow("registration empty") << r << ""
                                            << "注册失败，请再试" << false;
        QTest::newRow("top-up 1") << t << "1"
                                  << "用户名或密码不对，请核对后再试" << false;
        QTest::newRow("top-up 2") << t << "2"
                                  << "充值卡号或密码不对，请核对后再试" << false;
        QTest::newRow("top-up 3") << t << "3"
                                  << "此充值卡已过期，请核对后再试" << false;
        QTest::newRow("top-up ok") << t << "ok"
                                   << "充值成功" << true;
        QTest::newRow("top-up OK") << t << "OK"
                                   << "充值失败，请稍后再试" << false;
        QTest::newRow("top-up 1 and a blank") << t << "1 "
                                              << "充值失败，请稍后再试" << false;
        QTest::newRow("password 1") << p << "1"
                                    << "用户名或密码不对，请核对后再试" << false;
        QTest::newRow("password ok") << p << "ok"
                                     << "修改成功" << true;
        QTest::newRow("password ok and a line break") << p << "ok\r\n"
                                                      << "修改失败，请稍后再试" << false;
        QTest::newRow("password 2") << p << "2"
                                    << "修改失败，请稍后再试" << false;
    }
    void replies() {
        QFETCH(Kind, kind);
        QFETCH(QString, reply);
        QFETCH(QString, message);
        QFETCH(bool, closes);
        AccountWindowsFixture f(m_server);
        answer(kind, reply);
        const auto window = makeWindow(kind, f.context);
        window->show();
        enter(*window, kind, {});
        const QString before = window->findChild<QLineEdit*>(QStringLiteral("UserID"))->text();
        window->sButton1()->click();
        QCOMPARE(f.texts(), QStringList{message});
        QCOMPARE(f.messages.shown[0].icon, MessageBoxes::Icon::Warning);
        QCOMPARE(window->isVisible(), !closes);
        QCOMPARE(window->result(), closes ? int(QDialog::Accepted) : int(QDialog::Rejected));
        // Fields stay as they were.
        QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("UserID"))->text(), before);
    }

    // The service's own answers, each in the language of the window.
    void realReplies() {
        AccountWindowsFixture f(m_server);
        f.language.setIndex(Language::English);
        TForm2 registration(f.context);
        registration.show();
        enter(registration, Kind::Registration, {"UserID=fresh77"});
        registration.sButton1()->click();
        QVERIFY(!registration.isVisible());
        TForm2 again(f.context);
        again.show();
        enter(again, Kind::Registration, {"UserID=fresh77"});
        again.sButton1()->click();
        TForm3 topUp(f.context);
        topUp.show();
        enter(topUp, Kind::TopUp, {"mycardid=800000000000000009", "mycardpass=card-pass-0009"});
        topUp.sButton1()->click();
        TForm4 password(f.context);
        password.show();
        enter(password, Kind::Password, {"UserID=fresh77", "Upassword=secret12"});
        password.sButton1()->click();
        QCOMPARE(f.texts(), (QStringList{"Successfully registered",
                                         "User name already exists, please re-enter a new name",
                                         "This card has expired, please check and try again",
                                         "Successfully updated"}));
        // The registration always carries an empty User_True, in the order of the form.
        const LoggedPost first = loggedPosts(m_server).at(0);
        QCOMPARE(first.names,
                 (QStringList{"UserID", "Upassword", "Upassword2", "User_True", "User_Mobile",
                              "Email_Address", "User_QQ", "User_Address"}));
        QCOMPARE(first.fields.value("User_True"), QString());
    }

    // With the service unreachable every window shows its failure row and stays open.
    void unreachableService_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("registration") << Kind::Registration << "注册失败，请再试";
        QTest::newRow("top-up") << Kind::TopUp << "充值失败，请稍后再试";
        QTest::newRow("password") << Kind::Password << "修改失败，请稍后再试";
    }
    void unreachableService() {
        QFETCH(Kind, kind);
        QFETCH(QString, message);
        m_server.control(
            "POST", QStringLiteral("/listeners"),
            {{QStringLiteral("listener"), m_server.node()}, {QStringLiteral("running"), false}});
        AccountWindowsFixture f(m_server);
        const auto window = makeWindow(kind, f.context);
        window->show();
        enter(*window, kind, {});
        window->sButton1()->click();
        QCOMPARE(f.texts(), QStringList{message});
        QVERIFY(window->isVisible());
    }

    // Before a sign-in the windows post to the account host; after one, to the main node of the
    // sign-in, even when the main node moves later.
    void whereEachWindowPosts_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("port");
        for (Kind kind : {Kind::Registration, Kind::TopUp, Kind::Password}) {
            const QByteArray k = scriptOf(kind).toLatin1();
            QTest::addRow("%s from the sign-in window", k.constData()) << kind << false << 8006;
            QTest::addRow("%s from the main window", k.constData()) << kind << true << 8005;
        }
    }
    void whereEachWindowPosts() {
        QFETCH(Kind, kind);
        QFETCH(bool, signedIn);
        QFETCH(int, port);
        AccountWindowsFixture f(m_server);
        if (signedIn) {
            f.service.setNodes({m_server.systemNode(), m_server.node()});
            f.service.storeAccountWindowUrls();
            f.service.setNodes({m_server.node(), m_server.systemNode()});
        }
        const auto window = makeWindow(kind, f.context);
        window->show();
        enter(*window, kind, {});
        window->sButton1()->click();
        const QList<LoggedPost> posts = loggedPosts(m_server);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].port, port);
        QCOMPARE(posts[0].path, "/sysadmin/useradmin/" + scriptOf(kind));
    }

    // A second submit while the first one waits for the service does nothing; closing the window
    // while it waits leaves the reply untold.
    void submitWhileWaiting_data() {
        QTest::addColumn<bool>("closeMeanwhile");
        QTest::newRow("second submit") << false;
        QTest::newRow("closed meanwhile") << true;
    }
    void submitWhileWaiting() {
        QFETCH(bool, closeMeanwhile);
        AccountWindowsFixture f(m_server);
        answer(Kind::Password, QStringLiteral("ok"), 1500);
        TForm4 window(f.context);
        window.show();
        enter(window, Kind::Password, {});
        bool wasWaiting = false;
        QTimer::singleShot(300, &window, [&] {
            wasWaiting = window.isSubmitting();
            if (closeMeanwhile)
                window.close();
            else
                window.sButton1()->click();
        });
        window.sButton1()->click();
        QVERIFY(wasWaiting);
        QCOMPARE(loggedPosts(m_server).size(), 1);
        QCOMPARE(f.texts(), closeMeanwhile ? QStringList() : QStringList{"修改成功"});
        QVERIFY(!window.isVisible());
        QVERIFY(!window.isSubmitting());
    }

    // The card-purchase button is never shown; its action opens the page of the settings, and
    // only web addresses open.
    void cardPurchase_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("opens");
        QTest::newRow("http") << "http://127.0.0.1:8006/qzclient/card.htm" << true;
        QTest::newRow("https") << "https://shop.example/card" << true;
        QTest::newRow("a file") << "file:///etc/passwd" << false;
        QTest::newRow("a program") << "/usr/bin/xterm" << false;
        QTest::newRow("empty") << "" << false;
    }
    void cardPurchase() {
        QFETCH(QString, page);
        QFETCH(bool, opens);
        AccountWindowsFixture f(m_server, page);
        TForm3 window(f.context);
        window.show();
        QVERIFY(!window.sButton3->isVisible());
        QVERIFY(window.sButton3->font().italic());
        window.sButton3Click();
        QCOMPARE(f.opener.opened, QStringList{page});
        QCOMPARE(isWebAddress(page), opens);
        QVERIFY(loggedPosts(m_server).isEmpty());
    }

    // Cancel and the close box close without sending; a new opening starts empty.
    void cancelAndFreshOpening() {
        AccountWindowsFixture f(m_server);
        {
            TForm2 window(f.context);
            window.show();
            enter(window, Kind::Registration, {});
            window.sButton2()->click();
            QVERIFY(!window.isVisible());
        }
        TForm2 fresh(f.context);
        for (QLineEdit* edit : fresh.findChildren<QLineEdit*>())
            QVERIFY(edit->text().isEmpty());
        QVERIFY(fresh.Upassword->echoMode() == QLineEdit::Password);
        QVERIFY(fresh.Upassword2->echoMode() == QLineEdit::Password);
        QCOMPARE(fresh.User_True->focusPolicy(), Qt::NoFocus);
        QVERIFY(!fresh.rect().intersects(fresh.User_True->geometry()));
        QVERIFY(loggedPosts(m_server).isEmpty());
        QVERIFY(f.messages.shown.isEmpty());
    }
};

QTEST_MAIN(AccountWindowsTest)
#include "tst_account_windows.moc"
