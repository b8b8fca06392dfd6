// The reference service's protocol against a running vantor-refserver: every endpoint's replies,
// byte for byte where the code page matters, read back with the client's own decoders.

#include "refserver_helpers.h"
#include "support/split.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace vantor;

// Starts one server process, shares it among the tests, and compares what comes back over HTTP
// with what the client's decoders make of it. Qt Test calls each _data method before the test of
// the same name and then runs that test once per row. Raw bytes are compared where the encoding
// matters, and text after fromGbk elsewhere. The server keeps its state from test to test, so
// accounts added here have names of their own, the network announcement is put back after being
// changed, and one row of the line details test needs the line that initTestCase adds.
class TestRefServer : public QObject {
    Q_OBJECT

private:
    RefServerProcess m_server;
    Settings m_settings;

    // Posts the four fields and returns the reply decoded from GBK but otherwise untouched, so an
    // empty string can be compared as a refusal and anything else handed to readLineAnswer. It is
    // an overload of the lineDetails test below; as it is no slot, Qt Test does not run it.
    QString lineDetails(const QString& address, const QString& user, const QString& password,
                        const QString& code) {
        return fromGbk(postForm(m_server, QStringLiteral("ipcheckqz06.php"),
                                {{"serverip", address},
                                 {"username", user},
                                 {"Upassword", password},
                                 {"checkcode", code}})
                           .body);
    }

private Q_SLOTS:
    void initTestCase() {
        m_settings = testSettings();
        QVERIFY2(m_server.start(), m_server.output().constData());
        int status = 0;
        // The dial password holds a colon, a plus and an ampersand. The issued credentials row
        // expects exactly these characters back, so neither the stored line nor the answer's
        // format may split or change them.
        m_server.control("POST", "/lines",
                         {{"area", "测试"},
                          {"areaEn", "Test"},
                          {"name", "测试发放"},
                          {"address", "127.0.1.201"},
                          {"mark", "2"},
                          {"answer", "issued"},
                          {"dialUser", "issued-user"},
                          {"dialPassword", "Pa55:w0rd+&x"}},
                         &status);
        QCOMPARE(status, 200);
    }

    void networkCheck_data() {
        QTest::addColumn<int>("port");
        QTest::newRow("check host") << 8006;
        QTest::newRow("system host") << 8005;
    }
    // The body has five parts between bars: two addresses joined by a dash, version and mode
    // joined by a dash, the node, the download address and a flag. With version 6.0 and mode 1 the
    // second part reads 6.0-1.
    void networkCheck() {
        QFETCH(int, port);
        const HttpResult reply =
            httpExchange("GET", m_server.serviceUrl(QStringLiteral("netcheckqz06.php"), port));
        QVERIFY(reply.ok());
        const QStringList fields = splitPieces(QString::fromLatin1(reply.body), "|", 5);
        const QStringList addresses = splitPieces(fields[0], "-", 2);
        QVERIFY2(QHostAddress(addresses[0]).isLoopback(), qPrintable(fields[0]));
        QCOMPARE(addresses[1], m_server.address());
        QCOMPARE(fields[1], QStringLiteral("6.0-1"));
        QCOMPARE(fields[2], m_server.node());
        QCOMPARE(fields[3], QStringLiteral("http://%1/qzclient/download.htm").arg(m_server.node()));
        QCOMPARE(fields[4], QStringLiteral("2"));
    }

    void networkCheckAnnouncesWhatControlSets() {
        const QJsonObject before = m_server.control("GET", "/state").value("network").toObject();
        m_server.control("POST", "/network",
                         {{"version", "6.1"},
                          {"mode", "3"},
                          {"download", "(http://dl/x)"},
                          {"flag", "1"},
                          {"node", "127.9.9.9:8006"}});
        const HttpResult reply =
            httpExchange("GET", m_server.serviceUrl(QStringLiteral("netcheckqz06.php")));
        // Restored before the check, since a failed QVERIFY leaves the method at once and later
        // tests would then meet the changed announcement.
        m_server.control("POST", "/network", before);
        // Only the end is compared, because the body opens with two addresses that the control
        // request does not set. Version 6.1 and mode 3 come out joined as 6.1-3, and the brackets
        // round the download address pass through unchanged.
        QVERIFY(reply.body.endsWith("|6.1-3|127.9.9.9:8006|(http://dl/x)|1"));
    }

    void signIn_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected"); // a pattern for a summary, else the exact word
        // The expiry date moves with the day of the run, so only its shape is matched, while the
        // remaining 30 days are matched exactly.
        const QString date = QStringLiteral("\\d{4}-\\d{2}-\\d{2}");
        QTest::newRow("summary") << ""
                                 << "demo"
                                 << "demo1234"
                                 << QStringLiteral("^到期时间:%1 剩余天数:30$").arg(date);
        QTest::newRow("summary en")
            << "_en"
            << "demo"
            << "demo1234" << QStringLiteral("^Expire:%1 remaind day:30$").arg(date);
        QTest::newRow("summary tw")
            << "_tw"
            << "demo"
            << "demo1234" << QStringLiteral("^到期時間:%1 剩餘天數:30$").arg(date);
        QTest::newRow("wrong password") << ""
                                        << "demo"
                                        << "demo1235"
                                        << "error";
        QTest::newRow("name is case-sensitive") << ""
                                                << "Demo"
                                                << "demo1234"
                                                << "error";
        QTest::newRow("unknown user") << "_en"
                                      << "nobody"
                                      << "demo1234"
                                      << "error";
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << "error";
        QTest::newRow("expired") << ""
                                 << "expired"
                                 << "expired1"
                                 << "expire";
        // The password is judged before the expiry: with a wrong one even an expired account gets
        // error, and only the right one earns expire.
        QTest::newRow("expired, wrong password") << ""
                                                 << "expired"
                                                 << "x"
                                                 << "error";
        QTest::newRow("free test used up") << "_tw"
                                           << "trial"
                                           << "trial1234"
                                           << "useup";
    }
    void signIn() {
        QFETCH(QString, suffix);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        const HttpResult reply = postForm(m_server, "usercheckqz06" + suffix + ".php",
                                          {{"UserID", user}, {"Upassword", password}});
        QVERIFY(reply.ok());
        const QString text = fromGbk(reply.body);
        if (expected.startsWith(u'^')) {
            QVERIFY2(QRegularExpression(expected).match(text).hasMatch(), qPrintable(text));
            QCOMPARE(reply.body, gbk(text)); // GBK on the wire, not UTF-8
            // The English summary is plain ASCII, which GBK and UTF-8 encode alike, so the two
            // byte strings would be equal there. The Chinese ones must differ.
            if (suffix != "_en")
                QVERIFY(reply.body != text.toUtf8());
        } else {
            QCOMPARE(reply.body, expected.toLatin1());
        }
    }

    void catalogue_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("areas");
        const QStringList chinese{"美国", "日本", "香港", "韩国"};
        QTest::newRow("catalogue") << "vpnlistqz06.php" << chinese;
        QTest::newRow("catalogue tw") << "vpnlistqz06_tw.php" << chinese;
        QTest::newRow("catalogue en")
            << "vpnlistqz06_en.php"
            << QStringList{"United States", "Japan", "Hong Kong", "South Korea"};
        QTest::newRow("refresh") << "flushvpnlistqz06.php" << chinese;
        QTest::newRow("refresh en")
            << "flushvpnlistqz06_en.php"
            << QStringList{"United States", "Japan", "Hong Kong", "South Korea"};
    }
    void catalogue() {
        QFETCH(QString, script);
        QFETCH(QStringList, areas);
        const QByteArray body =
            fetchCatalogue(m_server, script, catalogueTokenOf("demo", "demo1234"), "demo");
        for (const QString& area : areas)
            QVERIFY2(body.contains('[' + gbk(area) + ']'), qPrintable(area));
        const QList<CatalogueLine> lines = readCatalogue(fromGbk(body), m_settings.protocol);
        QStringList seen;
        QSet<QString> marks;
        for (const CatalogueLine& line : lines) {
            // The line added by initTestCase sits in an area of its own, which is not in the
            // expected list. Skipping it keeps it out of both the order check and the marks.
            if (!areas.contains(line.area))
                continue;
            // Each area is noted at its first line only, so seen ends up in order of appearance
            // and the comparison below checks order as well as presence.
            if (!seen.contains(line.area))
                seen << line.area;
            QVERIFY2(line.address.startsWith("127.0.1."), qPrintable(line.address));
            QVERIFY(line.onlineRate.endsWith(u'%'));
            marks << line.mark;
        }
        QCOMPARE(seen, areas);
        // Own account, the prefixed kinds 3 to 7, and marks that ask the service, empty included.
        for (const char* mark : {"1", "2", "3", "4", "5", "6", "7", "0", "8", ""})
            QVERIFY2(marks.contains(QLatin1String(mark)), mark);
    }

    // Each row gives a token and a name that do not belong together, or that no account can match:
    // the token of another account, one made from a wrong password, or a right token with the name
    // left out.
    void catalogueNeedsTheAccountsToken_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("user");
        QTest::newRow("wrong token") << "0123abcd"
                                     << "demo";
        QTest::newRow("another account's token")
            << catalogueTokenOf("expired", "expired1") << "demo";
        QTest::newRow("token of a wrong password")
            << catalogueTokenOf("demo", "demo1235") << "demo";
        QTest::newRow("unknown user") << catalogueTokenOf("ghost", "demo1234") << "ghost";
        QTest::newRow("no user") << catalogueTokenOf("demo", "demo1234") << "";
    }
    void catalogueNeedsTheAccountsToken() {
        QFETCH(QString, token);
        QFETCH(QString, user);
        const HttpResult reply = httpExchange(
            "GET", m_server.serviceUrl(
                       QStringLiteral("vpnlistqz06.php?viewstr=%1&&viewuser=%2").arg(token, user)));
        // A refused catalogue is a successful HTTP reply with nothing in it, so the status alone
        // cannot tell a refusal from a list.
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray());
    }

    // The token is made from the plain name, while the query carries its UTF-8 bytes
    // percent-encoded. The service must decode the name before it looks up the account, or the
    // body would be empty as in the refusals above.
    void catalogueTakesAPercentEncodedUser() {
        addAccount(m_server, {{"user", "张三"}, {"password", "zhang123"}});
        const QByteArray user = QUrl::toPercentEncoding("张三");
        QVERIFY(
            !fetchCatalogue(m_server, "vpnlistqz06.php", catalogueTokenOf("张三", "zhang123"), user)
                 .isEmpty());
    }

    // The demo account asks about each line, and the rows show three kinds of answer. For own, the
    // account's name and password are dialled; for issued, the service supplies both; for user, it
    // gives a name such as demo@hk03 that goes with the account's password.
    void lineDetails_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password"); // empty: any non-empty password
        QTest::newRow("own-account marker") << "127.0.1.5"
                                            << "own"
                                            << "demo"
                                            << "demo1234";
        QTest::newRow("issued credentials") << "127.0.1.201"
                                            << "issued"
                                            << "issued-user"
                                            << "Pa55:w0rd+&x";
        QTest::newRow("issued demo line") << "127.0.1.2"
                                          << "issued"
                                          << "vt-ny02"
                                          << "";
        QTest::newRow("issued, empty mark") << "127.0.1.12"
                                            << "issued"
                                            << "vt-kr02"
                                            << "";
        QTest::newRow("dial user") << "127.0.1.9"
                                   << "user"
                                   << "demo@hk03"
                                   << "demo1234";
        QTest::newRow("dial user, mark 8") << "127.0.1.11"
                                           << "user"
                                           << "demo@kr01"
                                           << "demo1234";
    }
    void lineDetails() {
        QFETCH(QString, address);
        QFETCH(QString, kind);
        QFETCH(QString, user);
        QFETCH(QString, password);
        const QString answer = lineDetails(address, "demo", "demo1234",
                                           checkCodeOf("demo", "demo1234", m_settings.protocol));
        const DialCredentials dial =
            readLineAnswer(answer, "demo", "demo1234", m_settings.protocol);
        QCOMPARE(dial.kind, kind);
        QCOMPARE(dial.user, user);
        // For issued demo lines the row does not know the password. It must be present and must
        // differ from the account's, or the line would really have been answered with the
        // account's own credentials.
        if (password.isEmpty())
            QVERIFY(!dial.password.isEmpty() && dial.password != "demo1234");
        else
            QCOMPARE(dial.password, password);
    }

    void lineDetailsNeedsTheCheckCode_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        const ProtocolSettings& p = testSettings().protocol;
        QTest::newRow("wrong code") << "127.0.1.2"
                                    << "demo"
                                    << "demo1234" << QString(32, u'0');
        QTest::newRow("another account's code")
            << "127.0.1.2"
            << "demo"
            << "demo1234" << checkCodeOf("trial", "trial1234", p);
        // The code is computed from the same wrong password that is sent, so the two agree and the
        // refusal has to come from checking the password itself.
        QTest::newRow("wrong password, its code")
            << "127.0.1.2"
            << "demo"
            << "demo1235" << checkCodeOf("demo", "demo1235", p);
        QTest::newRow("expired account") << "127.0.1.2"
                                         << "expired"
                                         << "expired1" << checkCodeOf("expired", "expired1", p);
        QTest::newRow("unknown line") << "127.0.9.9"
                                      << "demo"
                                      << "demo1234" << checkCodeOf("demo", "demo1234", p);
    }
    void lineDetailsNeedsTheCheckCode() {
        QFETCH(QString, address);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, code);
        QCOMPARE(lineDetails(address, user, password, code), QString());
    }

    void formValuesArriveWhole_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("body"); // empty: percent-encode every value
        // The value contains characters that split or encode form fields, a plus, a blank, an
        // ampersand, an equals sign and a percent sign, followed by Chinese text. Each must reach
        // the service as part of the password.
        QTest::newRow("separators and non-ASCII") << "a+b c&d=e%f中文" << QByteArray();
        // Sent by hand without encoding. Usual form decoding would turn the plus into a blank, and
        // the password would then no longer match the account.
        QTest::newRow("a bare plus is a plus")
            << "x+y12345" << QByteArray("UserID=plus2&Upassword=x+y12345");
    }
    void formValuesArriveWhole() {
        QFETCH(QString, password);
        QFETCH(QByteArray, body);
        // Each row needs its own account, as the service refuses to add a name twice, and the
        // ready-made body already names plus2.
        const QString user = body.isEmpty() ? QStringLiteral("plus1") : QStringLiteral("plus2");
        addAccount(m_server, {{"user", user}, {"password", password}});
        if (body.isEmpty())
            body = formBody({{"UserID", user}, {"Upassword", password}});
        const HttpResult reply =
            httpExchange("POST", m_server.serviceUrl("usercheckqz06.php"), body);
        // A password changed on the way would bring error, so the opening words of the summary
        // prove that it arrived whole.
        QVERIFY2(fromGbk(reply.body).startsWith("到期时间:"), reply.body.constData());
    }

    void pages_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("port");
        QTest::newRow("sign-in banner") << "top.htm" << 8006;
        QTest::newRow("bulletin") << "right.htm" << 8006;
        QTest::newRow("main banner") << "maintop.htm" << 8006;
        QTest::newRow("news") << "news.htm" << 8005;
    }
    void pages() {
        QFETCH(QString, page);
        QFETCH(int, port);
        const HttpResult reply = httpExchange("GET", m_server.url("/qzclient/" + page, port));
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.contains("charset=GBK"));
        QVERIFY(reply.body.contains(gbk("Vantor")));
        // Chinese text in GBK bytes, and a picture that is really there.
        QVERIFY(fromGbk(reply.body)
                    .contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))));
        const QRegularExpressionMatch image =
            QRegularExpression(QStringLiteral("<img src=\"([^\"]+)\""))
                .match(QString::fromLatin1(reply.body));
        QVERIFY(image.hasMatch());
        const HttpResult picture = httpExchange(
            "GET", m_server.url("/qzclient/" + page, port).resolved(QUrl(image.captured(1))));
        QCOMPARE(picture.status, 200);
        // These eight bytes open every PNG file, so an error page sent with status 200 would not
        // pass for a picture.
        QVERIFY(picture.body.startsWith("\x89PNG\r\n\x1a\n"));
    }

    void unknownPathIsNotFound() {
        QCOMPARE(httpExchange("GET", m_server.serviceUrl("nosuchqz06.php")).status, 404);
        QCOMPARE(httpExchange("GET", m_server.url("/qzclient/../etc/passwd")).status, 404);
    }
};

QTEST_GUILESS_MAIN(TestRefServer)
#include "tst_refserver.moc"
