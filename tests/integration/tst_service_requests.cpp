// Every service request of the client against a running reference service: the exact method,
// path, query, headers and body bytes from the service's request log, the language variants,
// the retry that moves the main node, empty replies for every kind of failure, a log without
// secrets when requests fail, and replies past the size limit given up with bounded memory.
#include "platform/linux/text/iconv_ansi_codec.h"
#include "platform/linux/text/opencc_traditional.h"
#include "service/derived_keys.h"
#include "service/page_fetch.h"
#include "service/service_requests.h"
#include "support/refserver_process.h"

#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QMutex>
#include <QtTest>
#include <optional>

using namespace vantor;

namespace {

// One value for each request that send can make. Test rows carry it as a column, so a single test
// body can drive any request.
enum class Request {
    NetworkCheck,
    SignIn,
    Catalogue,
    CatalogueRefresh,
    LineDetails,
    StatusReport,
    AccountCheck,
    Registration,
    TopUp,
    PasswordChange
};

// The expected bodies further down spell these two values out, as in
// "UserID=demo&Upassword=demo1234", so a change here must be made there as well.
const QString user = QStringLiteral("demo");
const QString password = QStringLiteral("demo1234");

// The ways a request is made to fail: the listener is stopped, the service answers with an error
// status, or its answer is delayed past the client's wait.
enum class Failure { Refused, ErrorStatus, Silence };

// Every message logged while it lives, with every vantor category on down to debug.
class CapturedLog {
public:
    // The list is emptied before the handler goes in, so text holds nothing from an earlier
    // capture. The handler that was active is kept for the destructor.
    CapturedLog() {
        QMutexLocker lock(&s_mutex);
        s_messages.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("vantor.*=true"));
        m_previous = qInstallMessageHandler(&CapturedLog::collect);
    }
    // Runs on an early return from a failed check too, so later tests get the former handler back.
    // The filter rules are cleared, not put back to what they were before.
    ~CapturedLog() {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules({});
    }
    // A copy would restore the handler a second time when it is destroyed.
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    QString text() const {
        QMutexLocker lock(&s_mutex);
        return s_messages.join(u'\n');
    }

private:
    // Qt takes a plain function pointer here, which is why the mutex and the messages are static.
    // Messages may come from any thread, hence the lock. They are stored and not passed on to the
    // former handler.
    static void collect(QtMsgType, const QMessageLogContext& context, const QString& message) {
        QMutexLocker lock(&s_mutex);
        s_messages << QString::fromLatin1(context.category ? context.category : "") +
                          QStringLiteral(": ") + message;
    }

    // Shared by all instances: a second capture would empty the list of the first, so only one
    // should live at a time.
    static inline QMutex s_mutex;
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

// A figure of this process from /proc/self/status, in KiB ("VmHWM", "VmRSS").
qint64 processStatusKiB(const QByteArray& field) {
    // Returns -1 when the file can't be opened or has no such field, so callers can tell a failure
    // from a real figure.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Files under /proc report a size of zero, so the text is read whole and then split, without
    // relying on size or end-of-file checks.
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The colon is part of the match, so a field never matches a longer name that begins with
        // it. For "VmHWM:   12345 kB" the part after the colon is trimmed to "12345 kB" and its
        // first word gives 12345.
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// One entry of the service's request log. The port tells which listener was reached: the tests
// expect 8006 for the main node and 8005 for the system node.
struct LoggedRequest {
    QString method;
    int port = 0;
    QString path;
    QString query;
    QByteArray body;
    // A header sent twice keeps only its later value, since insert replaces the earlier one.
    QMap<QString, QString> headers; // names lower-cased
};

} // namespace

// QFETCH and addColumn need both enums known to the meta-type system. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Request)
Q_DECLARE_METATYPE(Failure)

class ServiceRequestsTest : public QObject {
    Q_OBJECT

    RefServerProcess m_server;
    // The codec is GBK, yet the expected form bodies are percent-encoded UTF-8: this codec must
    // not leak into what the posts send.
    IconvAnsiCodec m_codec{QStringLiteral("GBK")};
    // Must stay above m_language, whose initialiser uses it: members are initialised in the order
    // they are declared.
    OpenccTraditional m_converter;
    Language m_language{m_converter};
    ProtocolSettings m_protocol;
    ServiceHosts m_hosts;

    // Starts with both nodes already set, so no network check is needed and none shows up in the
    // log. A new object for each test also keeps a main node moved by a retry from carrying over
    // into the next one.
    ServiceRequests freshRequests() {
        ServiceRequests requests(m_hosts, m_language, m_codec);
        requests.setNodes({m_server.node(), m_server.systemNode()});
        return requests;
    }

    // Reads the whole log without clearing it, in the order the service lists it. Tests that index
    // the entries rely on that being the order of sending.
    QList<LoggedRequest> log() {
        QList<LoggedRequest> entries;
        for (const QJsonValue v : m_server.control("GET", QStringLiteral("/log"))
                                      .value(QStringLiteral("entries"))
                                      .toArray()) {
            const QJsonObject o = v.toObject();
            // The body travels as base64 inside the JSON, so the comparison is on the exact bytes
            // and no text decoding can hide a difference.
            LoggedRequest r{
                o.value(QStringLiteral("method")).toString(),
                o.value(QStringLiteral("port")).toInt(),
                o.value(QStringLiteral("path")).toString(),
                o.value(QStringLiteral("query")).toString(),
                QByteArray::fromBase64(o.value(QStringLiteral("body")).toString().toLatin1()),
                {}};
            // Each header is a pair of name and value. Names are lower-cased because HTTP treats
            // them without regard to case, and the tests look them up in lower case.
            for (const QJsonValue h : o.value(QStringLiteral("headers")).toArray())
                r.headers.insert(h.toArray().at(0).toString().toLower(),
                                 h.toArray().at(1).toString());
            entries << r;
        }
        return entries;
    }

    // The one request the service saw since the log was cleared; nothing when it saw none or
    // more than one, which the caller fails on (QVERIFY), so a request sent twice is caught.
    [[nodiscard]] std::optional<LoggedRequest> onlyRequest() {
        const QList<LoggedRequest> entries = log();
        if (entries.size() != 1) {
            qWarning() << "expected one request, the service saw" << entries.size();
            return std::nullopt;
        }
        return entries.first();
    }

    // Starts or stops one listener, named by its node address. With a listener stopped,
    // connections to it are refused and leave no entry in the log.
    void setListener(const QString& listener, bool running) {
        m_server.control(
            "POST", QStringLiteral("/listeners"),
            {{QStringLiteral("listener"), listener}, {QStringLiteral("running"), running}});
    }

    // The fault stays in force for all later requests until init deletes it, so a test needs no
    // clean-up of its own.
    void addFault(const QJsonObject& fault) {
        m_server.control("POST", QStringLiteral("/faults"), fault);
    }

    // Makes the chosen request with fixed arguments and returns its reply text. The keys are
    // derived anew from the demo account, so tests that derive them the same way get the same
    // token and check code to compare with.
    QString send(ServiceRequests& requests, Request which) {
        const SignInKeys keys = deriveSignInKeys(user, password, m_protocol);
        const CheckKeys check = deriveCheckKeys(keys.nameKey, keys.passwordKey, m_protocol);
        switch (which) {
        case Request::NetworkCheck:
            return requests.networkCheck().reply;
        case Request::SignIn:
            return requests.signIn(user, password);
        case Request::Catalogue:
            return requests.catalogue(keys.catalogueToken, user);
        case Request::CatalogueRefresh:
            return requests.catalogueRefresh(keys.catalogueToken, user);
        case Request::LineDetails:
            return requests.lineDetails(QStringLiteral("127.0.1.1"), user, password,
                                        checkCode(check.firstKey, check.secondKey, m_protocol));
        case Request::StatusReport:
            return requests.statusReport(
                {QStringLiteral("127.0.1.1"), QStringLiteral("10.0.0.9"),
                 QStringLiteral("192.168.0.2"), QStringLiteral("1700000000"), user,
                 QStringLiteral("1024"), QStringLiteral("2048"), QStringLiteral("60")});
        case Request::AccountCheck:
            return requests.accountCheck(user, password);
        case Request::Registration:
            // The space in the password and the Chinese name and address are there to exercise the
            // percent-encoding that the expected body spells out.
            return requests.registration({QStringLiteral("newbie"), QStringLiteral("pass 12"),
                                          QStringLiteral("pass 12"), QStringLiteral("李雷"),
                                          QStringLiteral("13800000000"), QStringLiteral("a@b.c"),
                                          QStringLiteral("12345"), QStringLiteral("北京")});
        case Request::TopUp:
            return requests.topUp({user, password, QStringLiteral("800000000000000001"),
                                   QStringLiteral("card-pass-0001")});
        case Request::PasswordChange:
            // The new password equals the old one, so the demo account still works for the tests
            // that run afterwards.
            return requests.passwordChange({user, password, password, password});
        }
        // Reached only for a value outside the enum. The switch has no default, which lets the
        // compiler warn when a new request is left out.
        return {};
    }

private Q_SLOTS:
    // Runs before any of the data functions, which need m_protocol to derive their keys. If a
    // check fails here, Qt Test runs none of the tests.
    void initTestCase() {
        QVERIFY2(m_server.start(), m_server.output().constData());
        const SettingsResult settings = loadSettingsFile(refServerConfig());
        QVERIFY2(settings.settings, qPrintable(settings.error));
        m_protocol = settings.settings->protocol;
        const QString a = m_server.address();
        // All five hosts are the same address, so a test can't tell from the host which one was
        // asked and looks at the port or the path instead.
        m_hosts = {a, a, a, a, a};
    }

    // Runs before each data row. The language, the faults and the listeners are shared by all
    // tests and are put back here, and the log is cleared last so that a test counts only its own
    // requests.
    void init() {
        m_language.setIndex(Language::Initial);
        m_server.control("DELETE", QStringLiteral("/faults"));
        setListener(m_server.node(), true);
        setListener(m_server.systemNode(), true);
        m_server.control("DELETE", QStringLiteral("/log"));
    }

    void networkCheckAsksTheCheckHostFirst() {
        // setNodes is not called: the check has to work from the hosts alone, before any node is
        // known.
        ServiceRequests requests(m_hosts, m_language, m_codec);
        const NetworkCheck check = requests.networkCheck();
        QCOMPARE(check.source, CheckSource::CheckHost);
        // Four separators mean at least five fields in the reply.
        QVERIFY2(check.reply.count(u'|') >= 4, qPrintable(check.reply));
        const std::optional<LoggedRequest> r = onlyRequest();
        QVERIFY(r);
        QCOMPARE(r->method, QStringLiteral("GET"));
        QCOMPARE(r->port, 8006);
        QCOMPARE(r->path, QStringLiteral("/sysadmin/useradmin/netcheckqz06.php"));
        QCOMPARE(r->headers.value(QStringLiteral("user-agent")), QStringLiteral("zizezir_ozuze"));

        // When the check host answered, the node it named becomes the main one and the system node
        // the fallback. The next test shows the opposite order.
        requests.adoptNodes(check.source, QStringLiteral("node.example:8006"));
        QCOMPARE(requests.nodes().main, QStringLiteral("node.example:8006"));
        QCOMPARE(requests.nodes().fallback, m_server.systemNode());
    }

    void networkCheckFallsBackToTheSystemHost() {
        setListener(m_server.node(), false);
        ServiceRequests requests(m_hosts, m_language, m_codec);
        const NetworkCheck check = requests.networkCheck();
        QCOMPARE(check.source, CheckSource::SystemHost);
        // The attempt on the stopped listener never reaches the service, so the log holds only the
        // request to the system host.
        const std::optional<LoggedRequest> r = onlyRequest();
        QVERIFY(r);
        QCOMPARE(r->port, 8005);
        // When only the system host answered, the system node becomes the main one and the named
        // node is kept as the fallback.
        requests.adoptNodes(check.source, QStringLiteral("node.example:8006"));
        QCOMPARE(requests.nodes().main, m_server.systemNode());
        QCOMPARE(requests.nodes().fallback, QStringLiteral("node.example:8006"));

        // With both listeners stopped there is no source and no text. Each of the two calls makes
        // its own attempt.
        setListener(m_server.systemNode(), false);
        QCOMPARE(requests.networkCheck().source, CheckSource::None);
        QCOMPARE(requests.networkCheck().reply, QString());
    }

    void requestsLeaveExactly_data() {
        QTest::addColumn<Request>("request");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reply"); // a text the reply contains
        // The expected token and check code come from the same functions that send uses. These
        // rows therefore prove where the values are placed in a request, not how they are derived.
        const SignInKeys keys = deriveSignInKeys(user, password, m_protocol);
        const CheckKeys check = deriveCheckKeys(keys.nameKey, keys.passwordKey, m_protocol);
        const QString base = QStringLiteral("/sysadmin/useradmin/");
        // The body has to be written as a QByteArray: Qt Test stores a bare literal as a QString,
        // which would not match the column's type.
        QTest::newRow("sign-in") << Request::SignIn << "POST" << base + "usercheckqz06.php"
                                 << "" << QByteArray("UserID=demo&Upassword=demo1234")
                                 << "剩余天数";
        // The query is compared as text, so both ampersands between the two parameters are
        // required.
        QTest::newRow("catalogue")
            << Request::Catalogue << "GET" << base + "vpnlistqz06.php"
            << "viewstr=" + keys.catalogueToken + "&&viewuser=demo" << QByteArray() << "[";
        QTest::newRow("catalogue refresh")
            << Request::CatalogueRefresh << "GET" << base + "flushvpnlistqz06.php"
            << "viewstr=" + keys.catalogueToken + "&&viewuser=demo" << QByteArray() << "[";
        // The last column is empty because any text contains the empty string. For this row the
        // test only asks that the reply is not empty.
        QTest::newRow("line details")
            << Request::LineDetails << "POST" << base + "ipcheckqz06.php"
            << ""
            << ("serverip=127.0.1.1&username=demo&Upassword=demo1234&checkcode=" +
                checkCode(check.firstKey, check.secondKey, m_protocol).toLatin1())
            << "";
        QTest::newRow("status report")
            << Request::StatusReport << "POST" << base + "statuscheckqz06.php"
            << ""
            << QByteArray(
                   "serverip=127.0.1.1&userpeerip=10.0.0.9&clientip=192.168.0.2&uniqueid=1700000000"
                   "&username=demo&xmitdata=1024&recvdata=2048&onlinetime=60")
            << "ok";
        QTest::newRow("account check")
            << Request::AccountCheck << "POST" << base + "datecheckqz06.php"
            << "" << QByteArray("UserID=demo&Upassword=demo1234") << "剩余天数:";
        // A space is expected as %20, not as a plus sign, while the @ stays as it is. Chinese text
        // goes out as UTF-8, so 李 becomes %E6%9D%8E; the literal is split inside that sequence and
        // the compiler joins the pieces.
        QTest::newRow("registration")
            << Request::Registration << "POST" << base + "user_self_new_saveqz06.php"
            << ""
            << QByteArray("UserID=newbie&Upassword=pass%2012&Upassword2=pass%2012&User_True=%E6%9D%"
                          "8E%E9%9B%B7"
                          "&User_Mobile=13800000000&Email_Address=a@b.c&User_QQ=12345"
                          "&User_Address=%E5%8C%97%E4%BA%AC")
            << "ok";
        QTest::newRow("top-up") << Request::TopUp << "POST" << base + "reckon_new_saveqz06.php"
                                << ""
                                << QByteArray(
                                       "UserID=demo&Upassword=demo1234&mycardid=800000000000000001"
                                       "&mycardpass=card-pass-0001")
                                << "ok";
        QTest::newRow("password change")
            << Request::PasswordChange << "POST" << base + "mypass_saveqz06.php"
            << ""
            << QByteArray("UserID=demo&Upassword=demo1234&Upassword1=demo1234"
                          "&Upassword2=demo1234")
            << "ok";
    }

    void requestsLeaveExactly() {
        QFETCH(Request, request);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QByteArray, body);
        QFETCH(QString, reply);
        ServiceRequests requests = freshRequests();
        const QString answer = send(requests, request);
        // The check for an empty answer is separate because contains alone would accept one in the
        // row that expects no particular text.
        QVERIFY2(!answer.isEmpty() && answer.contains(reply), qPrintable(answer));

        const std::optional<LoggedRequest> r = onlyRequest();
        QVERIFY(r);
        QCOMPARE(r->method, method);
        QCOMPARE(r->path, path);
        QCOMPARE(r->query, query);
        QCOMPARE(r->body, body);
        // Posts and page fetches identify themselves differently, so each kind has its own set of
        // expected headers. A post must also carry no cookie.
        if (method == QLatin1String("POST")) {
            QCOMPARE(r->headers.value(QStringLiteral("accept")), QStringLiteral("text/html, */*"));
            QCOMPARE(r->headers.value(QStringLiteral("user-agent")),
                     QStringLiteral("Mozilla/3.0 (compatible; Indy Library)"));
            QCOMPARE(r->headers.value(QStringLiteral("content-type")),
                     QStringLiteral("application/x-www-form-urlencoded"));
            QVERIFY(!r->headers.contains(QStringLiteral("cookie")));
        } else {
            QCOMPARE(r->headers.value(QStringLiteral("user-agent")),
                     QStringLiteral("zizezir_ozuze"));
        }
    }

    // Indexes 0 and 1 both expect the plain script names. The other two put _en or _tw before the
    // extension, as in usercheckqz06_en.php.
    void languageSuffixes_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("signIn");
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<QString>("accountCheck");
        QTest::newRow("before any switch") << 0 << "usercheckqz06.php"
                                           << "vpnlistqz06.php"
                                           << "剩余天数:";
        QTest::newRow("Simplified") << 1 << "usercheckqz06.php"
                                    << "vpnlistqz06.php"
                                    << "剩余天数:";
        QTest::newRow("English") << 2 << "usercheckqz06_en.php"
                                 << "vpnlistqz06_en.php"
                                 << "remaind day:";
        QTest::newRow("Traditional") << 3 << "usercheckqz06_tw.php"
                                     << "vpnlistqz06_tw.php"
                                     << "剩餘天數:";
    }

    void languageSuffixes() {
        QFETCH(int, index);
        QFETCH(QString, signIn);
        QFETCH(QString, catalogue);
        QFETCH(QString, accountCheck);
        m_language.setIndex(index);
        ServiceRequests requests = freshRequests();
        QVERIFY(!send(requests, Request::SignIn).isEmpty());
        QVERIFY(!send(requests, Request::Catalogue).isEmpty());
        // For the account check the variant is judged by the first words of the reply and not by
        // the path, so its log entry is not compared below.
        QVERIFY(send(requests, Request::AccountCheck).startsWith(accountCheck));
        send(requests, Request::LineDetails); // never has a variant
        const QList<LoggedRequest> entries = log();
        // The entries follow the calls above: 0 is the sign-in, 1 the catalogue, 2 the account
        // check and 3 the line details.
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries[0].path, QStringLiteral("/sysadmin/useradmin/") + signIn);
        QCOMPARE(entries[1].path, QStringLiteral("/sysadmin/useradmin/") + catalogue);
        QCOMPARE(entries[3].path, QStringLiteral("/sysadmin/useradmin/ipcheckqz06.php"));
    }

    void retryOnTheFallbackMovesLaterRequests() {
        ServiceRequests requests = freshRequests();
        requests.storeAccountWindowUrls(); // stored on the main node of this moment
        setListener(m_server.node(), false);

        // The main node is stopped, so this reply can only come from the fallback, which must then
        // become the main node for the requests after it.
        QVERIFY(send(requests, Request::SignIn).contains(QStringLiteral("剩余天数")));
        QCOMPARE(requests.nodes().main, m_server.systemNode());
        send(requests, Request::Catalogue);
        send(requests, Request::LineDetails);
        send(requests, Request::StatusReport);
        const QList<LoggedRequest> entries = log();
        // Refused attempts leave no entry, so the four entries are the four answered requests, and
        // each must have arrived on the system node's port.
        QCOMPARE(entries.size(), 4);
        for (const LoggedRequest& r : entries)
            QCOMPARE(r.port, 8005);

        // The account windows keep the address stored at sign-in.
        QCOMPARE(send(requests, Request::TopUp), QString());
    }

    void accountWindowsBeforeSignInGoToTheAccountHost() {
        ServiceRequests requests(m_hosts, m_language, m_codec);
        // Nothing of the service is expected on these two ports, so a request built from a node
        // could not succeed. storeAccountWindowUrls is not called either, which leaves the account
        // host as the only way to get "ok".
        requests.setNodes({QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1:2")});
        QCOMPARE(send(requests, Request::PasswordChange), QStringLiteral("ok"));
        const std::optional<LoggedRequest> r = onlyRequest();
        QVERIFY(r);
        QCOMPARE(r->port, 8006);
    }

    void failuresGiveTheEmptyReply_data() {
        QTest::addColumn<Request>("request");
        QTest::addColumn<QJsonObject>("fault"); // applied to every listener
        QTest::addColumn<bool>("refuse");
        // Rows that refuse connections pass an empty fault, which the test ignores.
        QTest::newRow("sign-in refused on both nodes") << Request::SignIn << QJsonObject() << true;
        QTest::newRow("sign-in error status on both")
            << Request::SignIn << QJsonObject{{"status", 500}} << false;
        // The delays lie 600 ms past the wait named in the row: 2600 ms against 2 s here, and 4600
        // ms against 4 s for the line details.
        QTest::newRow("account check silent past 2 s")
            << Request::AccountCheck << QJsonObject{{"delayMs", 2600}} << false;
        QTest::newRow("line details silent past 4 s")
            << Request::LineDetails << QJsonObject{{"delayMs", 4600}} << false;
        QTest::newRow("status report error status")
            << Request::StatusReport << QJsonObject{{"status", 404}} << false;
        QTest::newRow("catalogue refused") << Request::Catalogue << QJsonObject() << true;
        QTest::newRow("catalogue error status")
            << Request::Catalogue << QJsonObject{{"status", 503}} << false;
    }

    void failuresGiveTheEmptyReply() {
        QFETCH(Request, request);
        QFETCH(QJsonObject, fault);
        QFETCH(bool, refuse);
        if (refuse) {
            setListener(m_server.node(), false);
            setListener(m_server.systemNode(), false);
        } else {
            addFault(fault);
        }
        ServiceRequests requests = freshRequests();
        // Comparing with QString() accepts a null and an empty string alike, so this doesn't tell
        // the two apart.
        QCOMPARE(send(requests, request), QString());
        // A request that failed everywhere must leave the main node alone. Only a fallback that
        // answered may take its place.
        QCOMPARE(requests.nodes().main, m_server.node());
    }

    void lineDetailsWaitsLongerThanOtherPosts() {
        // The same 2600 ms that makes the account check give up is still within the 4 s allowed
        // for the line details.
        addFault({{"delayMs", 2600}});
        ServiceRequests requests = freshRequests();
        QVERIFY(!send(requests, Request::LineDetails).isEmpty());
    }

    void failedRequestsLogNoSecrets_data() {
        QTest::addColumn<Failure>("failure");
        QTest::newRow("refused") << Failure::Refused;
        QTest::newRow("error status") << Failure::ErrorStatus;
        QTest::newRow("silent past the time-out") << Failure::Silence;
    }

    // Qt's error text repeats the whole address, and the catalogue's query holds the token: a
    // failure of any request must not put a secret into the log.
    void failedRequestsLogNoSecrets() {
        QFETCH(Failure, failure);
        const SignInKeys keys = deriveSignInKeys(user, password, m_protocol);
        const CheckKeys check = deriveCheckKeys(keys.nameKey, keys.passwordKey, m_protocol);
        // The keys of the map only label a secret in the failure message; the values are what the
        // log is searched for.
        const QMap<QString, QString> secrets{
            {QStringLiteral("password"), password},
            {QStringLiteral("name key"), keys.nameKey},
            {QStringLiteral("password key"), keys.passwordKey},
            {QStringLiteral("catalogue token"), keys.catalogueToken},
            {QStringLiteral("check code"), checkCode(check.firstKey, check.secondKey, m_protocol)},
            {QStringLiteral("card password"), QStringLiteral("card-pass-0001")}};
        // Any text contains the empty string, so an empty value would be reported below as a leak
        // that isn't there.
        for (const QString& secret : secrets)
            QVERIFY(!secret.isEmpty());

        switch (failure) {
        case Failure::Refused:
            setListener(m_server.node(), false);
            setListener(m_server.systemNode(), false);
            break;
        case Failure::ErrorStatus:
            addFault({{"status", 500}});
            break;
        case Failure::Silence:
            addFault({{"delayMs", 5000}}); // past every read time-out of the posts
            break;
        }

        // Created after the set-up, so the captured text begins with the requests under test.
        const CapturedLog captured;
        ServiceRequests requests = freshRequests();
        // From here the account windows use the address stored from the main node, as they do
        // after a sign-in.
        requests.storeAccountWindowUrls();
        const QList<Request> posts{Request::SignIn,        Request::LineDetails,
                                   Request::StatusReport,  Request::AccountCheck,
                                   Request::Registration,  Request::TopUp,
                                   Request::PasswordChange};
        for (const Request request : posts)
            QCOMPARE(send(requests, request), QString());
        if (failure == Failure::Silence) {
            // Page fetches wait 30 s; the same fetches of the same addresses with a short wait.
            const QString query = "?viewstr=" + keys.catalogueToken + "&&viewuser=" + user;
            // The service would answer after 5 s, well within the usual 30 s, and then nothing
            // would fail. With a wait of 1 s each fetch gives up and logs its failure.
            for (const QString& script :
                 {QStringLiteral("netcheckqz06.php"), QStringLiteral("vpnlistqz06.php") + query,
                  QStringLiteral("flushvpnlistqz06.php") + query})
                QCOMPARE(pageFetch(m_server.serviceUrl(script).toString(), m_codec,
                                   std::chrono::milliseconds(1000)),
                         QString());
        } else {
            for (const Request request :
                 {Request::NetworkCheck, Request::Catalogue, Request::CatalogueRefresh})
                QCOMPARE(send(requests, request), QString());
        }

        const QString text = captured.text();
        // The failures were logged, the catalogue's among them, so the check below means
        // something.
        QVERIFY2(text.contains(QStringLiteral("request failed")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("/vpnlistqz06.php")), qPrintable(text));
        // Each secret is searched for as it stands and percent-encoded, because an address in an
        // error text may hold either form. A plus sign, for one, would appear there as %2B.
        for (auto it = secrets.begin(); it != secrets.end(); ++it) {
            QVERIFY2(!text.contains(it.value()), qPrintable(it.key() + " in the log:\n" + text));
            QVERIFY2(!text.contains(QString::fromLatin1(QUrl::toPercentEncoding(it.value()))),
                     qPrintable(it.key() + " in the log:\n" + text));
        }
    }

    void repliesPastTheLimitAreEmpty_data() {
        QTest::addColumn<Request>("request");
        QTest::addColumn<bool>("chunked"); // no declared length: the size shows only in reading
        QTest::addColumn<int>("asked");    // requests the service answered with the large body
        QTest::newRow("network check, both hosts") << Request::NetworkCheck << false << 2;
        QTest::newRow("network check, chunked") << Request::NetworkCheck << true << 2;
        // A sign-in with too large a reply is tried again on the fallback, so the service is asked
        // twice. The catalogue page is asked for once, with no second node.
        QTest::newRow("sign-in, both nodes") << Request::SignIn << false << 2;
        QTest::newRow("sign-in, chunked") << Request::SignIn << true << 2;
        QTest::newRow("catalogue page") << Request::Catalogue << false << 1;
        QTest::newRow("catalogue page, chunked") << Request::Catalogue << true << 1;
    }

    // A 20 MiB reply is given up, as a failure, before it fills the client's memory.
    void repliesPastTheLimitAreEmpty() {
        QFETCH(Request, request);
        QFETCH(bool, chunked);
        QFETCH(int, asked);
        addFault({{"bodySize", 20 * 1024 * 1024}, {"chunked", chunked}});
        // VmHWM is the highest resident size so far and doesn't fall when memory is freed, so a
        // short spike during the request still shows afterwards. The check below catches the -1 of
        // a failed reading.
        const qint64 peakBefore = processStatusKiB("VmHWM");
        QVERIFY(peakBefore > 0);

        ServiceRequests requests = freshRequests();
        const QString reply = send(requests, request);
        // A memory bound, not a timing: holding the body whole, with its decoded text, takes
        // far more.
        const qint64 growth = processStatusKiB("VmHWM") - peakBefore;
        // The bound is 61440 KiB, three times the 20480 KiB of the body.
        QVERIFY2(growth < 60 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(growth)));
        QCOMPARE(reply, QString());
        // The fallback's reply was too large as well, so it counts as failed and must not become
        // the main node.
        QCOMPARE(requests.nodes().main, m_server.node());
        // The count proves that the service was really asked, so the empty reply comes from the
        // size and not from a connection that never happened.
        QCOMPARE(log().size(), asked);
    }

    void passwordReachesTheServiceWhole() {
        // Holds the characters that have a meaning in a form body, where an unescaped & would end
        // the password after "p w", and one character outside ASCII.
        const QString odd = QStringLiteral("p w&x=1+2%密");
        // The account must exist under exactly this password, so the sign-in succeeds only if the
        // service decodes the same text. init doesn't remove accounts, so this one stays.
        m_server.control("POST", QStringLiteral("/accounts"),
                         {{QStringLiteral("user"), QStringLiteral("odd")},
                          {QStringLiteral("password"), odd},
                          {QStringLiteral("days"), 10}});
        m_server.control("DELETE", QStringLiteral("/log"));
        ServiceRequests requests = freshRequests();
        const QString reply = requests.signIn(QStringLiteral("odd"), odd);
        QVERIFY2(reply.contains(QStringLiteral("剩余天数")), qPrintable(reply));
        const std::optional<LoggedRequest> r = onlyRequest();
        QVERIFY(r);
        // Each special character is escaped on its own: space %20, & %26, = %3D, + %2B, % %25, and
        // 密 as its three UTF-8 bytes.
        QCOMPARE(r->body, QByteArray("UserID=odd&Upassword=p%20w%26x%3D1%2B2%25%E5%AF%86"));
    }
};

// Uses QCoreApplication, so the test needs no display. The moc file is included below because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ServiceRequestsTest)
#include "tst_service_requests.moc"
