// The page fetch against a real HTTP server on loopback: body decoding, failures as the empty
// text, redirects, the client's headers and the read time-out.
#include "platform/linux/text/iconv_ansi_codec.h"
#include "service/page_fetch.h"
#include "support/canned_http_server.h"

#include <QtTest>

using namespace vantor;
using namespace std::chrono_literals;

// Runs the page fetch against canned replies on loopback and compares the decoded text. A test
// sets up its own server, registers a reply under a path and passes the server's address to
// pageFetch or HttpPageSource, with one GBK codec shared by the tests. Error statuses, bad
// addresses and a silent server all have to end in the empty string, which is also what an empty
// page gives, so a caller cannot tell these cases apart.
class PageFetchTest : public QObject {
    Q_OBJECT

    IconvAnsiCodec gbk{QStringLiteral("GBK")};

private Q_SLOTS:
    void replies_data() {
        QTest::addColumn<CannedReply>("reply");
        QTest::addColumn<QString>("expected");
        // The bytes d6 d0 and b9 fa are the GBK pairs for the two characters; the ASCII part
        // passes through unchanged.
        QTest::newRow("GBK body") << CannedReply{200, "\xd6\xd0\xb9\xfa|1.2.3.4", {}, false}
                                  << QStringLiteral("中国|1.2.3.4");
        QTest::newRow("body not trimmed")
            << CannedReply{200, " error\r\n", {}, false} << QStringLiteral(" error\r\n");
        QTest::newRow("empty body") << CannedReply{200, "", {}, false} << QString();
        QTest::newRow("not found") << CannedReply{404, "missing page", {}, false} << QString();
        QTest::newRow("server error") << CannedReply{500, "oops", {}, false} << QString();
        // The reply has no Location header, so there is nothing to follow and its body must not
        // come through.
        QTest::newRow("unfollowed redirect") << CannedReply{302, "moved", {}, false} << QString();
    }

    void replies() {
        QFETCH(CannedReply, reply);
        QFETCH(QString, expected);
        CannedHttpServer server;
        server.answer("/page", reply);
        QCOMPARE(pageFetch(server.url(QStringLiteral("/page")), gbk), expected);
    }

    void sendsItsUserAgentAndFollowsRedirects() {
        CannedHttpServer server;
        // The reply is registered without a query, yet it answers the request below that carries
        // one.
        server.answer("/old", {301, "", "Location: /new\r\n", false});
        server.answer("/new", {200, "arrived", {}, false});
        HttpPageSource source(gbk);
        QCOMPARE(source.fetchPage(server.url(QStringLiteral("/old?viewstr=ab&&viewuser=u"))),
                 QStringLiteral("arrived"));
        QCOMPARE(server.requests().size(), 2);
        // The doubled ampersand has to reach the server as written.
        QCOMPARE(server.requests().first().path, QByteArray("/old?viewstr=ab&&viewuser=u"));
        QCOMPARE(server.requests().first().method, QByteArray("GET"));
        // Both the first request and the redirected one must carry the header.
        for (const ReceivedRequest& r : server.requests())
            QCOMPARE(r.headers.value("user-agent"), QByteArray("zizezir_ozuze"));
    }

    void failuresGiveTheEmptyText_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("connection refused") << QStringLiteral("http://127.0.0.1:1/x");
        QTest::newRow("no scheme") << QStringLiteral("127.0.0.1/x");
        QTest::newRow("empty") << QString();
        // The .invalid domain is reserved and never resolves.
        QTest::newRow("unknown host") << QStringLiteral("http://no-such-host.invalid/x");
    }

    void failuresGiveTheEmptyText() {
        QFETCH(QString, url);
        QCOMPARE(pageFetch(url, gbk), QString());
    }

    void silentServerTimesOut() {
        CannedHttpServer server;
        server.answer("/slow", {200, "", {}, true});
        QCOMPARE(pageFetch(server.url(QStringLiteral("/slow")), gbk, 300ms), QString());
    }

    void timersRunWhileFetching() {
        CannedHttpServer server;
        server.answer("/slow", {200, "", {}, true});
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(20);
        pageFetch(server.url(QStringLiteral("/slow")), gbk, 400ms);
        // At 20 ms a tick, 400 ms has room for about 20, so 5 leaves a margin for a loaded
        // machine.
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    }
};

QTEST_GUILESS_MAIN(PageFetchTest)
#include "tst_page_fetch.moc"
