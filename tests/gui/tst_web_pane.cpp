// The light web pane against a real HTTP server on loopback: pages shown with their encoding,
// redirects, the error page for failures, addresses it refuses, links, pictures, and a newer
// navigation winning over a slower older one.
#include "windows/text_web_pane.h"
#include "support/canned_http_server.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

using namespace vantor;

namespace {

// The signal may already be in the spy when the wait starts, as after a navigation that is refused
// at once. QSignalSpy::wait only notices signals that arrive while it waits, so without the size
// check such a case would sit out the 10 seconds and then fail. For the same reason this only
// serves the first signal of a spy: with one recorded it returns at once.
bool waitLoaded(QSignalSpy& spy) {
    return spy.size() > 0 || spy.wait(10000);
}

// A resource the document got no data for: nothing, or an empty answer (never a picture that
// the document loaded itself).
bool holdsNothing(const QVariant& resource) {
    // In Qt 6 a variant holding an empty byte array is not null, hence the second test. The type
    // is checked first because a picture in the variant has no byte array form: toByteArray()
    // would give an empty one, and a loaded picture would count as nothing.
    return resource.isNull() ||
           (resource.typeId() == QMetaType::QByteArray && resource.toByteArray().isEmpty());
}

// The height matters to the picture test: 150 is more than the 100 pixels of its pane, and it
// waits for the document to grow that tall.
QByteArray png(QColor colour) {
    QImage image(200, 150, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Qt Test runs each private slot as a case, once per row where a slot of the same name ending in
// _data fills a table. Each case makes its own pane, and its own server where it needs one, so
// nothing carries over. The spy is always connected before navigate(), since a refusal is reported
// from within that call.
class WebPaneTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pages_data() {
        QTest::addColumn<CannedReply>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("shown");
        // The bytes e6 96 b0 and e9 97 bb are U+65B0 and U+95FB in UTF-8. The page itself names no
        // encoding, so only the header can tell the pane.
        QTest::newRow("UTF-8 by header")
            << CannedReply{200, "<p>\xe6\x96\xb0\xe9\x97\xbb news</p>",
                           "Content-Type: text/html; charset=utf-8\r\n", false}
            << true << QStringLiteral("新闻 news");
        // Here the header gives no charset and the meta element has to be found in the undecoded
        // bytes. The pairs d0 c2 and ce c5 are the two expected characters; read as UTF-8 they are
        // malformed, so ignoring the meta element fails the row.
        QTest::newRow("GBK by meta")
            << CannedReply{200,
                           "<html><head><meta http-equiv=\"Content-Type\" "
                           "content=\"text/html; charset=gb2312\"></head><body>\xd0\xc2\xce\xc5"
                           "</body></html>",
                           "Content-Type: text/html\r\n", false}
            << true << QStringLiteral("新闻");
        // The HTTP exchange itself completes in this row and the next, with a body to show. The
        // status alone must make the load a failure and put the error page in place of that body.
        QTest::newRow("not found") << CannedReply{404, "<p>missing</p>", {}, false} << false
                                   << QStringLiteral("The page cannot be displayed");
        QTest::newRow("server error") << CannedReply{500, "oops", {}, false} << false
                                      << QStringLiteral("The page cannot be displayed");
    }

    void pages() {
        QFETCH(CannedReply, reply);
        QFETCH(bool, ok);
        QFETCH(QString, shown);
        CannedHttpServer server;
        server.answer("/qzclient/news.htm", reply);
        TextWebPane pane;
        QSignalSpy loaded(&pane, &WebPane::loadFinished);
        const QUrl url(server.url(QStringLiteral("/qzclient/news.htm")));
        pane.navigate(url);
        // Checked before the event loop has run: the pane has to report the new address as soon as
        // navigate() returns, not when the page arrives.
        QCOMPARE(pane.url(), url);
        QVERIFY(waitLoaded(loaded));
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().first().toBool(), ok);
        // The pane's text goes into the failure message, as a bare contains() would not show what
        // was decoded instead.
        QVERIFY2(pane.plainText().contains(shown), qPrintable(pane.plainText()));
    }

    void followsRedirects() {
        CannedHttpServer server;
        // The target is a path without a host, so it has to be resolved against the server's
        // address. The empty body of the 302 must not be reported as a finished page.
        server.answer("/old", {302, "", "Location: /new\r\n", false});
        server.answer("/new", {200, "<p>arrived</p>", {}, false});
        TextWebPane pane;
        QSignalSpy loaded(&pane, &WebPane::loadFinished);
        pane.navigate(QUrl(server.url(QStringLiteral("/old"))));
        QVERIFY(waitLoaded(loaded));
        QVERIFY(loaded.first().first().toBool());
        QVERIFY(pane.plainText().contains(QStringLiteral("arrived")));
        QCOMPARE(pane.url(), QUrl(server.url(QStringLiteral("/new"))));
    }

    void unreachableServerShowsTheErrorPage() {
        TextWebPane pane;
        QSignalSpy loaded(&pane, &WebPane::loadFinished);
        // Port 1 on loopback normally has no listener, so the connection is refused quickly and no
        // outside network is needed.
        pane.navigate(QUrl(QStringLiteral("http://127.0.0.1:1/qzclient/maintop.htm")));
        QVERIFY(waitLoaded(loaded));
        QCOMPARE(loaded.first().first().toBool(), false);
        QVERIFY(pane.plainText().contains(QStringLiteral("127.0.0.1:1/qzclient/maintop.htm")));
    }

    void refusesWhatIsNotAWebAddress_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("local file") << QStringLiteral("file:///etc/passwd");
        // The scheme is acceptable here but the host is missing, so a check of the scheme alone
        // would let this row through.
        QTest::newRow("empty main node") << QStringLiteral("http:///qzclient/news.htm");
        QTest::newRow("script") << QStringLiteral("javascript:alert(1)");
        QTest::newRow("empty") << QString();
    }

    void refusesWhatIsNotAWebAddress() {
        QFETCH(QString, url);
        TextWebPane pane;
        QSignalSpy loaded(&pane, &WebPane::loadFinished);
        pane.navigate(QUrl(url));
        // There is no wait on purpose: the refusal has to be signalled, once, before navigate()
        // returns.
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().first().toBool(), false);
        QVERIFY(pane.plainText().contains(QStringLiteral("Only http and https")));
        // Entries of the passwd file start with "root:", so this text in the pane would mean that
        // the file had been read.
        QVERIFY(!pane.plainText().contains(QStringLiteral("root:")));
    }

    void linksOpenInThePane() {
        CannedHttpServer server;
        server.answer("/qzclient/news.htm", {200, "<a href=\"item2.htm\">next</a>", {}, false});
        server.answer("/qzclient/item2.htm", {200, "<p>second item</p>", {}, false});
        TextWebPane pane;
        QSignalSpy loaded(&pane, &WebPane::loadFinished);
        pane.navigate(QUrl(server.url(QStringLiteral("/qzclient/news.htm"))));
        QVERIFY(waitLoaded(loaded));
        auto* view = pane.findChild<QTextBrowser*>();
        // The signal is emitted directly, so the case does not depend on where the link is laid
        // out. The address is relative, as in the page, and must resolve against
        // /qzclient/news.htm to /qzclient/item2.htm.
        Q_EMIT view->anchorClicked(QUrl(QStringLiteral("item2.htm")));
        // waitLoaded() would return at once here, as the spy still holds the first page's signal;
        // the count has to reach two.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 10000);
        QVERIFY(pane.plainText().contains(QStringLiteral("second item")));
        QCOMPARE(pane.url(), QUrl(server.url(QStringLiteral("/qzclient/item2.htm"))));
    }

    void localLinksAreIgnored() {
        CannedHttpServer server;
        server.answer("/a.htm", {200, "<p>first</p>", {}, false});
        TextWebPane pane;
        QSignalSpy loaded(&pane, &WebPane::loadFinished);
        pane.navigate(QUrl(server.url(QStringLiteral("/a.htm"))));
        QVERIFY(waitLoaded(loaded));
        Q_EMIT pane.findChild<QTextBrowser*>()->anchorClicked(
            QUrl(QStringLiteral("file:///etc/passwd")));
        // A refused address is signalled from within navigate(), so a link wrongly handed on to it
        // would already show as a second signal here.
        QCOMPARE(loaded.size(), 1);
        QVERIFY(pane.plainText().contains(QStringLiteral("first")));
    }

    void picturesComeOnlyFromTheServer() {
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("local.png"));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png(Qt::blue));
        file.close();
        const QByteArray localUrl = QUrl::fromLocalFile(local).toEncoded();
        const QString before = QDir::currentPath();
        // With the working folder moved here, "local.png" names a real picture, so a pane that
        // looked up relative names on disk would find it.
        QDir::setCurrent(dir.path());
        // Restores the folder even when a failed check returns early. It is declared after the
        // temporary folder, so it runs before that folder is removed.
        const auto back = qScopeGuard([before] { QDir::setCurrent(before); });

        CannedHttpServer server;
        // The server's picture appears twice to show that it is fetched once. The local file is
        // tried as a picture and as a style sheet by its full address, then as a picture by its
        // bare name.
        server.answer("/qzclient/maintop.htm",
                      {200,
                       "<img src=\"img/top.png\"><img src=\"img/top.png\"><img src=\"" + localUrl +
                           "\"><link rel=\"stylesheet\" href=\"" + localUrl +
                           "\"><img src=\"local.png\">",
                       {},
                       false});
        server.answer("/qzclient/img/top.png",
                      {200, png(Qt::red), "Content-Type: image/png\r\n", false});
        TextWebPane pane;
        pane.resize(300, 100);
        pane.show(); // pictures are asked for when the page is laid out for display
        QSignalSpy loaded(&pane, &WebPane::loadFinished);
        pane.navigate(QUrl(server.url(QStringLiteral("/qzclient/maintop.htm"))));
        QVERIFY(waitLoaded(loaded));
        const auto pictureRequests = [&server] {
            int n = 0;
            for (const ReceivedRequest& r : server.requests())
                n += r.path == "/qzclient/img/top.png";
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(pictureRequests(), 1, 10000);
        // Once the picture has arrived the page is laid out again around it.
        auto* view = pane.findChild<QTextBrowser*>();
        // The red picture is 150 pixels high, so the document reaches that height only when the
        // real picture has been laid out.
        QTRY_VERIFY_WITH_TIMEOUT(view->document()->size().height() >= 150, 10000);
        // Counted again after the new layout, which must neither ask for the picture again nor
        // fetch it for the second img element.
        QCOMPARE(pictureRequests(), 1);
        QVERIFY(holdsNothing(view->document()->resource(QTextDocument::ImageResource,
                                                        QUrl(QString::fromUtf8(localUrl)))));
        QVERIFY(holdsNothing(view->document()->resource(QTextDocument::StyleSheetResource,
                                                        QUrl(QString::fromUtf8(localUrl)))));
        // A relative name is the server's, never a file of the working folder.
        QVERIFY(holdsNothing(view->document()->resource(QTextDocument::ImageResource,
                                                        QUrl(QStringLiteral("local.png")))));
        // The three are the page, top.png and local.png. The file addresses must lead to no
        // request, and the relative name must have gone to the server.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 3, 10000);
        QCOMPARE(server.requests().last().path, QByteArray("/qzclient/local.png"));
    }

    void newerNavigationWins() {
        CannedHttpServer server;
        server.answer("/slow", {200, "<p>slow</p>", {}, true});
        server.answer("/fast", {200, "<p>fast</p>", {}, false});
        TextWebPane pane;
        QSignalSpy loaded(&pane, &WebPane::loadFinished);
        pane.navigate(QUrl(server.url(QStringLiteral("/slow"))));
        // Issued before the event loop runs again, so the first navigation is still open. It must
        // end without a signal of its own: the one recorded has to belong to the second.
        pane.navigate(QUrl(server.url(QStringLiteral("/fast"))));
        QVERIFY(waitLoaded(loaded));
        QCOMPARE(loaded.size(), 1);
        QVERIFY(loaded.first().first().toBool());
        QVERIFY(pane.plainText().contains(QStringLiteral("fast")));
        QCOMPARE(pane.url(), QUrl(server.url(QStringLiteral("/fast"))));
    }

    void oversizedPageIsAbandoned() {
        CannedHttpServer server;
        // 5 MiB, or 5242880 characters, of plain body. The limit of 10000 below shows that the
        // part already received is not displayed either.
        server.answer("/huge", {200, QByteArray(5 * 1024 * 1024, 'x'), {}, false});
        TextWebPane pane;
        QSignalSpy loaded(&pane, &WebPane::loadFinished);
        pane.navigate(QUrl(server.url(QStringLiteral("/huge"))));
        QVERIFY(waitLoaded(loaded));
        QCOMPARE(loaded.first().first().toBool(), false);
        QVERIFY(pane.plainText().size() < 10000);
    }
};

// The test class is declared in this source file, so its moc output has to be included below for
// the slots to be found.
QTEST_MAIN(WebPaneTest)
#include "tst_web_pane.moc"
