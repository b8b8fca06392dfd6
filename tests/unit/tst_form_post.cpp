// Form posts: the body encoding, the client's headers, failures as the empty reply, and the
// retry on the fallback node that moves the main node.
#include "platform/linux/text/iconv_ansi_codec.h"
#include "platform/linux/text/opencc_traditional.h"
#include "service/form_post.h"
#include "service/service_requests.h"
#include "support/canned_http_server.h"

#include <QtTest>

using namespace vantor;
using namespace std::chrono_literals;

// The posts go to a small server inside the test or to local ports where nothing is expected to
// listen, so no outside network is needed. The codec is shared by the tests and decodes replies;
// request values are encoded from UTF-8 instead.
class FormPostTest : public QObject {
    Q_OBJECT

    IconvAnsiCodec gbk{QStringLiteral("GBK")};

private Q_SLOTS:
    void valueEncoding_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("plain") << QStringLiteral("demo1234") << QByteArray("demo1234");
        QTest::newRow("space") << QStringLiteral("a b") << QByteArray("a%20b");
        QTest::newRow("listed symbols")
            << QStringLiteral("*#%<>[]") << QByteArray("%2A%23%25%3C%3E%5B%5D");
        // Left as they are, "&" and "=" would split the value into further fields, and a server
        // would read "+" as a space.
        QTest::newRow("field cutters") << QStringLiteral("p&x=1+2") << QByteArray("p%26x%3D1%2B2");
        QTest::newRow("other punctuation as is") << QStringLiteral("a.b-c_d~e!@$^(){}|:;'\"?/,")
                                                 << QByteArray("a.b-c_d~e!@$^(){}|:;'\"?/,");
        // Pins the encoded set for the whole printable range: space, # % & * + < = > [ and ] are
        // escaped, the rest passes through. A change to the set for any one character fails here.
        QTest::newRow("all of printable ascii")
            << QStringLiteral(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                              "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~")
            << QByteArray("%20!\"%23$%25%26'()%2A%2B,-./0123456789:;%3C%3D%3E?@"
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B\\%5D^_`abcdefghijklmnopqrstuvwxyz{|}~");
        // Each character is three bytes in UTF-8 and each byte becomes one escape, so two
        // characters give six.
        QTest::newRow("non-ascii from utf-8")
            << QStringLiteral("密码") << QByteArray("%E5%AF%86%E7%A0%81");
        // Escapes have two digits even for small values: a tab, 9, becomes %09.
        QTest::newRow("control characters") << QStringLiteral("a\tb\n") << QByteArray("a%09b%0A");
        QTest::newRow("delete") << QStringLiteral("\x7f") << QByteArray("%7F");
        QTest::newRow("empty") << QString() << QByteArray();
    }

    void valueEncoding() {
        QFETCH(QString, value);
        QFETCH(QByteArray, encoded);
        QCOMPARE(encodeFormValue(value), encoded);
    }

    // Values are encoded before they are joined, so the "&" inside one can't be taken for a
    // separator. An empty value keeps its name and "=", and a form without fields gives an empty
    // body.
    void bodyJoinsFieldsInOrder() {
        const Form form = {{QStringLiteral("UserID"), QStringLiteral(" demo ")},
                           {QStringLiteral("Upassword"), QStringLiteral("p&q")},
                           {QStringLiteral("empty"), QString()}};
        QCOMPARE(formBody(form), QByteArray("UserID=%20demo%20&Upassword=p%26q&empty="));
        QCOMPARE(formBody({}), QByteArray());
    }

    void postSendsTheClientHeaders() {
        CannedHttpServer server;
        // The body is the GBK encoding of the two characters expected below, two bytes each, so
        // the comparison also shows that the reply went through the codec.
        server.answer("/p", {200, "\xd3\xc3\xbb\xa7", "Set-Cookie: sid=1\r\n", false});
        const Form form = {{QStringLiteral("a"), QStringLiteral("1")}};
        QCOMPARE(formPost(server.url(QStringLiteral("/p")), form, gbk), QStringLiteral("用户"));
        // The second post is what tests the cookie: the first reply set one, and neither request
        // may carry it.
        QCOMPARE(formPost(server.url(QStringLiteral("/p")), form, gbk), QStringLiteral("用户"));
        QCOMPARE(server.requests().size(), 2);
        for (const ReceivedRequest& r : server.requests()) {
            QCOMPARE(r.method, QByteArray("POST"));
            QCOMPARE(r.headers.value("accept"), QByteArray("text/html, */*"));
            QCOMPARE(r.headers.value("user-agent"),
                     QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
            QCOMPARE(r.headers.value("content-type"),
                     QByteArray("application/x-www-form-urlencoded"));
            QVERIFY(!r.headers.contains("cookie"));
            QCOMPARE(r.body, QByteArray("a=1"));
        }
    }

    void failuresGiveNothing_data() {
        QTest::addColumn<CannedReply>("reply");
        QTest::newRow("error status") << CannedReply{500, "ok", {}, false};
        QTest::newRow("redirect not followed") << CannedReply{302, "", "Location: /x\r\n", false};
        QTest::newRow("silence past the time-out") << CannedReply{200, "", {}, true};
    }

    void failuresGiveNothing() {
        QFETCH(CannedReply, reply);
        CannedHttpServer server;
        server.answer("/p", reply);
        // The target of the redirect row has an answer of its own, so a client that followed the
        // redirect would return "followed" and fail the comparison.
        server.answer("/x", {200, "followed", {}, false});
        // The two calls report the same failure differently: tryFormPost gives no value at all,
        // formPost an empty text. The short time-out matters for the silent row, which waits it
        // out twice, about 0.6 seconds in total.
        QCOMPARE(tryFormPost(server.url(QStringLiteral("/p")), {}, gbk, 300ms), std::nullopt);
        QCOMPARE(formPost(server.url(QStringLiteral("/p")), {}, gbk, 300ms), QString());
    }

    void signInRetriesOnTheFallbackNode() {
        CannedHttpServer fallback;
        fallback.answer("/sysadmin/useradmin/usercheckqz06_en.php", {200, "summary", {}, false});
        OpenccTraditional converter;
        Language language(converter);
        // The language picks the script that is asked for: the canned answer exists only under the
        // English path.
        language.setIndex(Language::English);
        ServiceHosts hosts;
        hosts.system = QStringLiteral("127.0.0.1");
        ServiceRequests requests(hosts, language, gbk);
        const QString fallbackNode = QStringLiteral("127.0.0.1:%1").arg(fallback.port());
        // The main node is a port where nothing should be listening, so the first attempt fails
        // and the sign-in goes on to the second node.
        requests.setNodes({QStringLiteral("127.0.0.1:1"), fallbackNode});

        QCOMPARE(requests.signIn(QStringLiteral("demo"), QStringLiteral("pw")),
                 QStringLiteral("summary"));
        // The node that answered has become the main one. It got a single request, with the same
        // fields the main node would have received.
        QCOMPARE(requests.nodes().main, fallbackNode);
        QCOMPARE(fallback.requests().size(), 1);
        QCOMPARE(fallback.requests().first().body, QByteArray("UserID=demo&Upassword=pw"));
    }

    void failedRetryKeepsTheMainNode() {
        OpenccTraditional converter;
        Language language(converter);
        ServiceRequests requests({}, language, gbk);
        // Neither port should have a listener, so the first attempt and the retry both fail. The
        // result is then empty, and the main node must not move to a fallback that didn't answer.
        requests.setNodes({QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1:2")});
        QCOMPARE(requests.accountCheck(QStringLiteral("demo"), QStringLiteral("pw")), QString());
        QCOMPARE(requests.nodes().main, QStringLiteral("127.0.0.1:1"));
    }
};

QTEST_GUILESS_MAIN(FormPostTest)
#include "tst_form_post.moc"
