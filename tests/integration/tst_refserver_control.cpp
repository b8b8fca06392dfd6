// The reference service's test controls against a running vantor-refserver: refused listeners,
// HTTP errors, delays and fixed bodies; the request log; scenario files; start-up and shutdown.

#include "refserver_helpers.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

// Uses the service's control interface to make it misbehave on request, and checks from the
// outside that it does exactly that. A test usually posts a fault or setting to m_server, sends an
// ordinary request, and looks at the reply, the request log or the log file. Faults and log are
// cleared in init before each test and each data row, so neither carries over from the one before.
// Tests that need special start options, or that stop a whole server, run a process of their own
// and leave the shared one alone.
const QString netcheck = QStringLiteral("netcheckqz06.php");

} // namespace

class TestRefServerControl : public QObject {
    Q_OBJECT

private:
    RefServerProcess m_server;

    // For calls where only the HTTP status matters; the JSON reply is dropped. status starts at 0,
    // a value that no check here expects.
    int controlStatus(const QByteArray& verb, const QString& path, const QJsonObject& body) {
        int status = 0;
        m_server.control(verb, path, body, &status);
        return status;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_server.start(), m_server.output().constData()); }

    // Qt Test calls this before each test function and each data row. A fault left without a times
    // limit would otherwise answer the next row's requests, and the request log test would not
    // find exactly its own two entries.
    void init() {
        m_server.control("DELETE", "/faults");
        m_server.control("DELETE", "/log");
    }

    void stoppedListenerRefusesConnections() {
        // The listener is stopped under its role, check, and started again below under its node
        // name; both name the same listener.
        QCOMPARE(controlStatus("POST", "/listeners", {{"listener", "check"}, {"running", false}}),
                 200);
        const HttpResult refused = httpExchange("GET", m_server.serviceUrl(netcheck));
        // The system host listens on its own port and stays up.
        const HttpResult system = httpExchange("GET", m_server.serviceUrl(netcheck, 8005));
        // Started again before the replies are compared, since a failed check would otherwise
        // leave later tests without the check host.
        QCOMPARE(
            controlStatus("POST", "/listeners", {{"listener", m_server.node()}, {"running", true}}),
            200);
        QCOMPARE(refused.error, QNetworkReply::ConnectionRefusedError);
        QVERIFY(system.ok());
        QVERIFY(httpExchange("GET", m_server.serviceUrl(netcheck)).ok());
    }

    void faults_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The first row limits its fault to one path and a later one to one listener; the others
        // give neither and must still hit this request. Where a row leaves out status, 200 is
        // expected.
        QTest::newRow("HTTP error")
            << QJsonObject{{"path", "/sysadmin/useradmin/" + netcheck}, {"status", 503}} << 503
            << QByteArray();
        // The line break at the end must come through: a fixed body is sent as given, with nothing
        // trimmed.
        QTest::newRow("fixed body, exact bytes")
            << QJsonObject{{"body", "error\r\n"}} << 200 << QByteArray("error\r\n");
        QTest::newRow("fixed body in the code page")
            << QJsonObject{{"listener", "check"}, {"body", "剩余天数:2"}} << 200
            << gbk("剩余天数:2");
        // JSON text cannot carry arbitrary bytes, so the body is given in Base64. The length 4 is
        // passed because the first byte is zero and a plain C string would end there.
        QTest::newRow("raw body") << QJsonObject{{"bodyBase64",
                                                  QString::fromLatin1(
                                                      QByteArray("\x00\xff|x", 4).toBase64())}}
                                  << 200 << QByteArray("\x00\xff|x", 4);
        QTest::newRow("error with body")
            << QJsonObject{{"status", 500}, {"body", "oops"}} << 500 << QByteArray("oops");
    }
    void faults() {
        QFETCH(QJsonObject, fault);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QCOMPARE(controlStatus("POST", "/faults", fault), 200);
        const HttpResult reply = httpExchange("GET", m_server.serviceUrl(netcheck));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.body, body);
    }

    void faultAppliesOnlyWhereItIsAimed() {
        m_server.control("POST", "/faults", {{"listener", "system"}, {"status", 502}});
        m_server.control("POST", "/faults",
                         {{"path", "/sysadmin/useradmin/datecheckqz06.php"}, {"body", "x"}});
        // The first fault is tied to the system listener, so the same script fails on port 8005
        // and answers as usual on the check host.
        QCOMPARE(httpExchange("GET", m_server.serviceUrl(netcheck, 8005)).status, 502);
        QVERIFY(httpExchange("GET", m_server.serviceUrl(netcheck)).body.contains("|"));
        QCOMPARE(httpExchange("POST", m_server.serviceUrl("datecheckqz06.php"), "a=b").body,
                 QByteArray("x"));
        // The path must match as a whole: the _en script is not touched by the fault. Its error is
        // the service's ordinary answer to a form with no account in it.
        QCOMPARE(httpExchange("POST", m_server.serviceUrl("datecheckqz06_en.php"), "a=b").body,
                 QByteArray("error"));
    }

    void faultForSomeRequestsOnly() {
        const QJsonObject created =
            m_server.control("POST", "/faults", {{"status", 500}, {"times", 2}});
        QVERIFY(created.value("id").toInt() > 0);
        QCOMPARE(httpExchange("GET", m_server.serviceUrl(netcheck)).status, 500);
        QCOMPARE(httpExchange("GET", m_server.serviceUrl(netcheck)).status, 500);
        // With times 2 the replies run 500, 500, 200. The used-up fault is then gone from the
        // list, not merely idle.
        QCOMPARE(httpExchange("GET", m_server.serviceUrl(netcheck)).status, 200);
        QVERIFY(m_server.control("GET", "/faults").value("faults").toArray().isEmpty());
    }

    void removedFaultNoLongerApplies() {
        const int id = m_server.control("POST", "/faults", {{"status", 500}}).value("id").toInt();
        QCOMPARE(controlStatus("DELETE", QStringLiteral("/faults/%1").arg(id), {}), 200);
        // The number is gone after the first removal, so asking again is an error, not a silent
        // success.
        QCOMPARE(controlStatus("DELETE", QStringLiteral("/faults/%1").arg(id), {}), 400);
        QCOMPARE(httpExchange("GET", m_server.serviceUrl(netcheck)).status, 200);
    }

    void delayOutlastsAShortTimeOut() {
        m_server.control("POST", "/faults", {{"delayMs", 1500}, {"times", 1}});
        // The request gives up after 300 ms, long before the 1500 ms are over, and Qt reports its
        // own abort as a cancelled operation.
        const HttpResult impatient =
            httpExchange("GET", m_server.serviceUrl(netcheck), {}, {}, 300);
        QCOMPARE(impatient.error, QNetworkReply::OperationCanceledError);
        // A delay alone changes nothing else: the reply comes 200 ms late but is the ordinary one.
        m_server.control("POST", "/faults", {{"delayMs", 200}, {"times", 1}});
        const HttpResult patient = httpExchange("GET", m_server.serviceUrl(netcheck));
        QVERIFY(patient.ok());
        QVERIFY(patient.body.contains("|6.0-"));
    }

    void requestLogHoldsWhatWasSent() {
        // The password holds an encoded ampersand and an encoded plus. The log must keep these
        // escapes as sent, since decoding them would hide what the client really put on the wire.
        const QByteArray body("UserID=demo&Upassword=a%26b%2Bc");
        httpExchange("POST", m_server.serviceUrl("usercheckqz06_en.php"), body,
                     {{"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"},
                      {"Accept", "text/html, */*"}});
        httpExchange("GET", m_server.serviceUrl("vpnlistqz06.php?viewstr=ab12&&viewuser=x"), {}, {},
                     10000);
        const QJsonArray entries = m_server.control("GET", "/log").value("entries").toArray();
        // Two entries only: control requests, such as the one that reads the log, are not entered
        // in it.
        QCOMPARE(entries.size(), 2);
        const QJsonObject post = entries[0].toObject();
        QCOMPARE(post.value("host").toString(), m_server.address());
        QCOMPARE(post.value("port").toInt(), 8006);
        QCOMPARE(post.value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(post.value("path").toString(),
                 QStringLiteral("/sysadmin/useradmin/usercheckqz06_en.php"));
        QCOMPARE(QByteArray::fromBase64(post.value("body").toString().toLatin1()), body);
        // HTTP header names ignore case, so they are lowered before comparing, while the values
        // stay as sent. A log entry holds each header as a pair of name and value.
        QStringList headers;
        for (const QJsonValue& header : post.value("headers").toArray())
            headers << header[0].toString().toLower() + ": " + header[1].toString();
        QVERIFY(headers.contains("user-agent: Mozilla/3.0 (compatible; Indy Library)"));
        QVERIFY(headers.contains("accept: text/html, */*"));
        QVERIFY(headers.contains("content-type: application/x-www-form-urlencoded"));
        const QJsonObject get = entries[1].toObject();
        QCOMPARE(get.value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(get.value("query").toString(), QStringLiteral("viewstr=ab12&&viewuser=x"));
        QCOMPARE(get.value("body").toString(), QString());

        // The log file has every request since the start, one JSON object per line, with the
        // secrets masked.
        QFile file(m_server.logPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Trimming removes the line break after the last entry, which would otherwise make an
        // empty last element. The two requests above are then the last two lines, with the GET at
        // the end.
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        // The file entry must equal the one from the control interface in all but the masked
        // value, so a copy with just that value replaced serves as the model.
        QJsonObject maskedGet = get;
        maskedGet.insert("query", "viewstr=***&&viewuser=x");
        QCOMPARE(QJsonDocument::fromJson(lines.last()).object(), maskedGet);
        const QJsonObject filedPost = QJsonDocument::fromJson(lines.at(lines.size() - 2)).object();
        QCOMPARE(QByteArray::fromBase64(filedPost.value("body").toString().toLatin1()),
                 QByteArray("UserID=demo&Upassword=***"));

        m_server.control("DELETE", "/log");
        QVERIFY(m_server.control("GET", "/log").value("entries").toArray().isEmpty());
    }

    // Every field that opens an account, under the names the client really sends, is kept out
    // of the log file; the fields around it stay readable.
    void logFileMasksSecrets_data() {
        // The secret values in the rows start with pw-, so the test can search for that one
        // prefix. kept is a field or value that must remain readable beside them.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("sign-in password") << "usercheckqz06_en.php" << QByteArray()
                                          << QByteArray("UserID=demo&Upassword=pw-sign-in")
                                          << QByteArray() << QByteArray("UserID=demo");
        QTest::newRow("password change, old and both new")
            << "mypass_saveqz06.php" << QByteArray()
            << QByteArray("UserID=demo&Upassword=pw-old&Upassword1=pw-new-1&Upassword2=pw-new-2")
            << QByteArray() << QByteArray("UserID=demo");
        QTest::newRow("registration")
            << "user_self_new_saveqz06.php" << QByteArray()
            << QByteArray("UserID=fresh&Upassword=pw-reg-1&Upassword2=pw-reg-2&User_QQ=12345")
            << QByteArray() << QByteArray("User_QQ=12345");
        QTest::newRow("top-up card pass")
            << "reckon_new_saveqz06.php" << QByteArray()
            << QByteArray("UserID=demo&Upassword=pw-top-up&mycardid=C1&mycardpass=pw-card")
            << QByteArray() << QByteArray("mycardid=C1");
        QTest::newRow("line details check code in the query")
            << "ipcheckqz06.php"
            << QByteArray(
                   "username=demo&Upassword=pw-query&checkcode=pw-checkcode&serverip=1.2.3.4")
            << QByteArray() << QByteArray() << QByteArray("serverip=1.2.3.4");
        QTest::newRow("catalogue token")
            << "vpnlistqz06.php" << QByteArray("viewstr=pw-viewstr&viewuser=demo") << QByteArray()
            << QByteArray() << QByteArray("viewuser=demo");
        // The escape %70 is the letter p, so the name decodes to Upassword. Masking has to compare
        // decoded names, or this value would reach the file.
        QTest::newRow("percent-encoded name") << "usercheckqz06.php" << QByteArray()
                                              << QByteArray("UserID=demo&U%70assword=pw-encoded")
                                              << QByteArray() << QByteArray("UserID=demo");
        // The secrets lie one level down inside auth, so masking must go into nested objects as
        // well.
        QTest::newRow("JSON body")
            << "usercheckqz06.php" << QByteArray()
            << QByteArray(R"({"user":"demo","auth":{"password":"pw-json","apiKey":"pw-key"}})")
            << QByteArray() << QByteArray("demo");
        QTest::newRow("authorization header") << "netcheckqz06.php" << QByteArray() << QByteArray()
                                              << QByteArray("Basic pw-header") << QByteArray();
    }
    void logFileMasksSecrets() {
        QFETCH(QString, script);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, kept);
        QFile file(m_server.logPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The end of the file is noted before sending, so that only what this request adds is
        // read.
        const qint64 before = file.size();
        QUrl url = m_server.serviceUrl(script);
        url.setQuery(QString::fromLatin1(query));
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!header.isEmpty())
            headers.append(qMakePair(QByteArray("Authorization"), header));
        // The body's first character selects the type, so the JSON row is announced as JSON.
        if (body.startsWith('{'))
            headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        httpExchange(body.isEmpty() ? "GET" : "POST", url, body, headers);

        // Another process writes the file, so the new entry may appear a little after the reply;
        // the macro keeps checking until its time is up.
        QTRY_VERIFY(file.size() > before);
        QVERIFY(file.seek(before));
        // The new text must be one JSON object. With a second entry after it the parse would fail
        // and entry would be empty.
        const QJsonObject entry = QJsonDocument::fromJson(file.readAll().trimmed()).object();
        QVERIFY(!entry.isEmpty());
        const QByteArray filedBody =
            QByteArray::fromBase64(entry.value("body").toString().toLatin1());
        // The body is stored in Base64, where a search for plain text would find nothing, so the
        // decoded form is added to the searched bytes.
        const QByteArray filed = QJsonDocument(entry).toJson() + filedBody;
        QVERIFY2(!filed.contains("pw-"), filed.constData());
        QVERIFY2(filed.contains(kept), filed.constData());
        QVERIFY2(filed.contains("***"), filed.constData());
        // What the control API hands the tests stays exact.
        const QJsonArray entries = m_server.control("GET", "/log").value("entries").toArray();
        QVERIFY(!entries.isEmpty());
        const QJsonObject exact = entries.last().toObject();
        QCOMPARE(QByteArray::fromBase64(exact.value("body").toString().toLatin1()), body);
        QCOMPARE(exact.value("query").toString().toLatin1(), query);
    }

    // A log file created under an open umask is owner-only from the start, and a file left
    // readable by an earlier run is narrowed.
    void logFileIsOwnerOnly_data() {
        QTest::addColumn<bool>("leftBefore");
        QTest::newRow("created under umask 000") << false;
        QTest::newRow("left 0666 by an earlier run") << true;
    }
    void logFileIsOwnerOnly() {
        QFETCH(bool, leftBefore);
        RefServerProcess server;
        if (leftBefore) {
            QFile left(server.logPath());
            QVERIFY(left.open(QIODevice::WriteOnly));
            // Set with chmod, as the mode given when a file is created is narrowed by the umask of
            // the test itself.
            QVERIFY(::chmod(QFile::encodeName(server.logPath()).constData(), 0666) == 0);
        }
        // A child process inherits the umask, so it is opened only round the start and put back
        // before the next check that could leave the method.
        const mode_t saved = ::umask(0);
        const bool started = server.start();
        ::umask(saved);
        QVERIFY2(started, server.output().constData());
        httpExchange("POST", server.serviceUrl("usercheckqz06.php"),
                     "UserID=demo&Upassword=demo1234");
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(server.logPath()).constData(), &status), 0);
        // The mask drops the file type and keeps the permission bits, including the set-ID and
        // sticky ones, so exactly read and write for the owner is accepted.
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
        QFile file(server.logPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTRY_VERIFY(file.size() > 0);
        QVERIFY(!file.readAll().contains("demo1234"));
    }

    void badControlRequests_data() {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        // Bodies are raw bytes, because some rows are not valid JSON or not an object, which a
        // QJsonObject could not express.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("not JSON") << QByteArray("POST") << "/network" << QByteArray("{") << 400;
        QTest::newRow("not an object")
            << QByteArray("POST") << "/faults" << QByteArray("[]") << 400;
        // A misspelt field is refused rather than ignored, so a slip in a test's own JSON shows up
        // as 400 and not as a setting without effect.
        QTest::newRow("unknown field")
            << QByteArray("POST") << "/network" << QByteArray(R"({"versoin":"6.1"})") << 400;
        QTest::newRow("wrong type")
            << QByteArray("POST") << "/faults" << QByteArray(R"({"status":"500"})") << 400;
        QTest::newRow("no such listener")
            << QByteArray("POST") << "/listeners"
            << QByteArray(R"({"listener":"10.0.0.1:8006","running":false})") << 400;
        QTest::newRow("line name breaks the catalogue")
            << QByteArray("POST") << "/lines"
            << QByteArray(R"({"area":"A","name":"x=y","address":"127.0.1.99"})") << 400;
        QTest::newRow("duplicate account")
            << QByteArray("POST") << "/accounts"
            << QByteArray(R"({"user":"demo","password":"whatever"})") << 400;
        QTest::newRow("gateway faults of a line without a gateway")
            << QByteArray("POST") << "/gateway" << QByteArray(R"({"line":"10.9.9.9"})") << 400;
        QTest::newRow("gateway faults without a line")
            << QByteArray("POST") << "/gateway" << QByteArray(R"({"silent":true})") << 400;
        QTest::newRow("gateway fault of the wrong type")
            << QByteArray("POST") << "/gateway"
            << QByteArray(R"({"line":"127.0.1.1","silent":"yes"})") << 400;
        QTest::newRow("gateway delay below zero")
            << QByteArray("POST") << "/gateway"
            << QByteArray(R"({"line":"127.0.1.1","delayMs":-1})") << 400;
        QTest::newRow("gateway protocol unknown")
            << QByteArray("POST") << "/gateway"
            << QByteArray(R"({"line":"127.0.1.1","onlyAuth":"mschap"})") << 400;
        QTest::newRow("gateway drop without a line")
            << QByteArray("POST") << "/gateway/drop" << QByteArray("{}") << 400;
        QTest::newRow("unknown request") << QByteArray("GET") << "/nothing" << QByteArray() << 404;
    }
    void badControlRequests() {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const HttpResult reply = httpExchange(verb, m_server.controlUrl(path), body,
                                              {{"Content-Type", "application/json"}});
        QCOMPARE(reply.status, status);
        // Each refusal must explain itself in an error text, the 404 included. The network version
        // is then read back to show that a refused change did not take hold.
        QVERIFY(!QJsonDocument::fromJson(reply.body).object().value("error").toString().isEmpty());
        const QJsonObject network = m_server.control("GET", "/state").value("network").toObject();
        QCOMPARE(network.value("version").toString(), QStringLiteral("6.0"));
        // Refused gateway faults leave the gateways as they were.
        for (const QJsonValue& line : m_server.control("GET", "/gateway").value("lines").toArray())
            QCOMPARE(line["faults"].toObject(), noGatewayFaults());
    }

    // Stands among the slots but is not run as a test, as Qt Test takes only slots without
    // arguments that return nothing. It lists all five fields, because the comparisons are on
    // whole objects.
    static QJsonObject noGatewayFaults() {
        return {{"refuseAuth", false},
                {"refuseIpcp", false},
                {"silent", false},
                {"delayMs", 0},
                {"onlyAuth", QJsonValue::Null}};
    }

    // Searches the gateway list for the line's address. An address without a gateway gives an
    // empty object, which the unserved line test relies on.
    QJsonObject gatewayFaultsOf(const RefServerProcess& server, const QString& address) {
        for (const QJsonValue& line : server.control("GET", "/gateway").value("lines").toArray()) {
            if (line["line"].toString() == address)
                return line["faults"].toObject();
        }
        return {};
    }

    // Every line of the catalogue gets a gateway; faults are set per line, as a whole.
    void gatewayFaultsAreSetPerLine() {
        const QJsonArray lines = m_server.control("GET", "/gateway").value("lines").toArray();
        QCOMPARE(lines.size(), 12); // the demo lines, 127.0.1.1 to 127.0.1.12
        for (const QJsonValue& line : lines) {
            QVERIFY(line["port"].toInt() > 0);
            QCOMPARE(line["calls"].toInt(), 0);
        }
        const QJsonObject faults{{"refuseAuth", true},
                                 {"refuseIpcp", false},
                                 {"silent", true},
                                 {"delayMs", 250},
                                 {"onlyAuth", "mschapv2"}};
        // The faults object read back does not repeat the address, so the line goes into the
        // request only.
        QJsonObject request = faults;
        request.insert("line", "127.0.1.3");
        QCOMPARE(controlStatus("POST", "/gateway", request), 200);
        QCOMPARE(gatewayFaultsOf(m_server, "127.0.1.3"), faults);
        QCOMPARE(gatewayFaultsOf(m_server, "127.0.1.4"), noGatewayFaults());
        // A field left out is no fault.
        QCOMPARE(controlStatus("POST", "/gateway", {{"line", "127.0.1.3"}, {"refuseIpcp", true}}),
                 200);
        // A post replaces the earlier faults and does not merge with them: silent, the 250 ms
        // delay and onlyAuth are back at their defaults, and only refuseIpcp is set.
        QJsonObject only = noGatewayFaults();
        only.insert("refuseIpcp", true);
        QCOMPARE(gatewayFaultsOf(m_server, "127.0.1.3"), only);
        // Dropping calls is accepted even when the line has none.
        QCOMPARE(controlStatus("POST", "/gateway/drop", {{"line", "127.0.1.3"}}), 200);
        QCOMPARE(controlStatus("POST", "/gateway", {{"line", "127.0.1.3"}}), 200);
        QCOMPARE(gatewayFaultsOf(m_server, "127.0.1.3"), noGatewayFaults());
    }

    // A line the service cannot serve (its address is not here) is told once, and the service
    // goes on; gateway faults come in scenarios too, after the lines.
    void gatewayScenarioAndUnservedLine() {
        QTemporaryDir directory;
        QFile file(directory.filePath("scenario.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"lines": [{"area": "A", "name": "far", "address": "192.0.2.7"},
                                 {"area": "A", "name": "near", "address": "127.0.1.77"}],
                       "gatewayFaults": [{"line": "127.0.1.77", "silent": true}]})");
        // Closing writes the buffered text out; the server started next must find the whole
        // scenario in the file.
        file.close();
        RefServerProcess server({"--scenario", file.fileName()});
        QVERIFY2(server.start(), server.output().constData());
        QVERIFY2(server.output().contains("no line gateway on 192.0.2.7"), server.output());
        QVERIFY(gatewayFaultsOf(server, "192.0.2.7").isEmpty());
        QCOMPARE(gatewayFaultsOf(server, "127.0.1.77").value("silent"), QJsonValue(true));
        QVERIFY(httpExchange("GET", server.serviceUrl(netcheck)).ok());
    }

    void noGatewayOption() {
        RefServerProcess server({"--no-gateway"});
        QVERIFY2(server.start(), server.output().constData());
        QVERIFY(server.control("GET", "/gateway").value("lines").toArray().isEmpty());
        int status = 0;
        // Without gateways this address, which has one on the shared server, is refused like an
        // unknown line.
        server.control("POST", "/gateway", {{"line", "127.0.1.1"}}, &status);
        QCOMPARE(status, 400);
    }

    void scenarioFileAppliesAtStart() {
        QTemporaryDir directory;
        QFile file(directory.filePath("scenario.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"network": {"version": "6.1", "mode": "3"},
                       "accounts": [{"user": "scene", "password": "scene123", "days": 5}],
                       "faults": [{"path": "/sysadmin/useradmin/datecheckqz06.php",
                                   "status": 404}],
                       "listeners": [{"listener": "system", "running": false}]})");
        file.close();
        RefServerProcess server({"--scenario", file.fileName()});
        QVERIFY2(server.start(), server.output().constData());
        QVERIFY(httpExchange("GET", server.serviceUrl(netcheck)).body.contains("|6.1-3|"));
        QCOMPARE(httpExchange("GET", server.serviceUrl(netcheck, 8005)).error,
                 QNetworkReply::ConnectionRefusedError);
        // The fault names the plain script only, so the _en one still answers and shows the
        // scenario's account with its 5 days.
        QCOMPARE(postForm(server, "datecheckqz06.php", {{"UserID", "scene"}}).status, 404);
        QCOMPARE(postForm(server, "datecheckqz06_en.php",
                          {{"UserID", "scene"}, {"Upassword", "scene123"}})
                     .body,
                 QByteArray("remaind day:5"));
    }

    void badStartsEndWithAMessage_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        const QString spare = QStringLiteral("127.0.1.250"); // no test server uses 127.0.1.x
        QTest::newRow("control not on loopback")
            << QStringList{"--bind", spare, "--control", "0.0.0.0:0"} << QByteArray("loopback");
        // This source file serves as the scenario: QFINDTESTDATA can locate it, and it is not
        // JSON.
        QTest::newRow("scenario that is not JSON")
            << QStringList{"--bind", spare, "--scenario",
                           QFINDTESTDATA("tst_refserver_control.cpp")}
            << QByteArray("scenario");
        // initTestCase has already started the shared server when the rows are built, so its
        // address is known and taken.
        QTest::newRow("address taken by another server")
            << QStringList{"--bind", m_server.address()} << QByteArray("cannot listen");
        QTest::newRow("no database") << QStringList{"--bind", spare} << QByteArray("--db");
    }
    void badStartsEndWithAMessage() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        QTemporaryDir directory;
        QStringList command{"--config", refServerConfig()};
        // The rows are told apart by tag here: just the one about the missing database goes
        // without the option, so the others cannot fail for lack of it.
        if (!QTest::currentDataTag() || QByteArray(QTest::currentDataTag()) != "no database")
            command << "--db" << directory.filePath("x.db");
        QProcess process;
        process.start(REFSERVER_PATH, command << arguments);
        QVERIFY(process.waitForFinished(20000));
        QVERIFY(process.exitCode() != 0);
        QVERIFY2(process.readAllStandardError().contains(message), qPrintable(message));
        QVERIFY(process.readAllStandardOutput().isEmpty());
        // The server already there still answers.
        QVERIFY(httpExchange("GET", m_server.serviceUrl(netcheck)).ok());
    }

    // The [gateway] section is checked at start; --no-gateway does without it.
    void badGatewaySettingsEndWithAMessage_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("line"); // replaces the key's line; empty: the key is dropped
        QTest::newRow("pool missing") << "pool"
                                      << "";
        QTest::newRow("pool not an address") << "pool"
                                             << "pool=10.77.0";
        QTest::newRow("pool size zero") << "pool_size"
                                        << "pool_size=0";
        // Only .250 to .255 are left at the top of the address range, six in all, so the
        // configured pool size does not fit there.
        QTest::newRow("pool past the last address") << "pool"
                                                    << "pool=255.255.255.250";
        QTest::newRow("own address in the pool") << "own"
                                                 << "own=10.77.0.20";
        QTest::newRow("DNS not an address") << "dns1"
                                            << "dns1=dns.example";
    }
    void badGatewaySettingsEndWithAMessage() {
        QFETCH(QString, key);
        QFETCH(QString, line);
        QFile original(refServerConfig());
        QVERIFY(original.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(original.readAll()).split(u'\n');
        // Remembers whether the loop is inside the [gateway] section, so a key of the same name
        // elsewhere is left alone. The match includes the equals sign, so pool does not also match
        // pool_size.
        bool inGateway = false;
        for (QString& text : lines) {
            if (text.startsWith(u'['))
                inGateway = text.trimmed() == QLatin1String("[gateway]");
            else if (inGateway && text.startsWith(key + u'='))
                text = line;
        }
        QTemporaryDir directory;
        QFile config(directory.filePath("vantor.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(lines.join(u'\n').toUtf8());
        config.close();
        const QStringList common{"--config", config.fileName(), "--db", directory.filePath("x.db"),
                                 "--bind",   "127.0.1.251"};
        QProcess process;
        process.start(REFSERVER_PATH, common);
        QVERIFY(process.waitForFinished(20000));
        QVERIFY(process.exitCode() != 0);
        const QByteArray error = process.readAllStandardError();
        QVERIFY2(error.contains("[gateway] " + key.toUtf8()), error.constData());
        // Without gateways the section is not needed.
        QProcess without;
        without.start(REFSERVER_PATH, common + QStringList{"--no-gateway"});
        QByteArray output;
        // Stops as soon as the ready line appears or the process ends, so an early exit does not
        // use up the 20 seconds. The check after it tells the two apart.
        QVERIFY(QTest::qWaitFor(
            [&] {
                without.waitForReadyRead(100);
                output += without.readAllStandardOutput();
                return output.contains("vantor-refserver: ready") ||
                       without.state() == QProcess::NotRunning;
            },
            20000));
        QVERIFY2(output.contains("vantor-refserver: ready"), output.constData());
        without.terminate();
        QVERIFY(without.waitForFinished(20000));
        QCOMPARE(without.exitCode(), 0);
    }

    void passwordsAreNotStoredInClear() {
        QFile database(m_server.databasePath());
        QVERIFY(database.open(QIODevice::ReadOnly));
        const QByteArray bytes = database.readAll();
        // Finding the hash prefix first shows that the right file was read, as the searches below
        // would also pass on an empty one.
        QVERIFY(bytes.contains("pbkdf2-sha256$"));
        for (const char* secret : {"demo1234", "expired1", "trial1234", "card-pass-0001"})
            QVERIFY2(!bytes.contains(secret), secret);
        QCOMPARE(database.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }

    void terminatesCleanly() {
        RefServerProcess server;
        QVERIFY2(server.start(), server.output().constData());
        // Even with a request held by a long delay.
        server.control("POST", "/faults", {{"delayMs", 60000}});
        // The request is sent without waiting, as httpExchange would block until the reply or its
        // time limit.
        QNetworkAccessManager manager;
        QNetworkReply* held = manager.get(QNetworkRequest(server.serviceUrl(netcheck)));
        // Once the log shows the request, the server has it in hand, so the stop really meets a
        // held reply. The control interface still answers, so the delay does not apply to it.
        QTRY_COMPARE(server.control("GET", "/log").value("entries").toArray().size(), 1);
        QCOMPARE(server.stop(), 0);
        // Ends with an error well before the 60 seconds are over, because the server goes away
        // under it.
        QTRY_VERIFY(held->isFinished());
        QVERIFY(held->error() != QNetworkReply::NoError);
    }
};

QTEST_GUILESS_MAIN(TestRefServerControl)
#include "tst_refserver_control.moc"
