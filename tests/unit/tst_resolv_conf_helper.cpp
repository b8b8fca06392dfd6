// The resolver-file helper that replaces /etc/resolv.conf for the broker: what it is asked is put
// at the one place it names and nowhere else, never as a program (no execute or set-id bit
// survives), and a request that is not one is refused with its reason, the file untouched.

#include "netd/resolv_conf_helper.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using vantor::netd::ResolvConfFile;
using vantor::netd::ResolvConfHelper;
using Original = ResolvConfFile::Original;
using Target = ResolvConfFile::Target;

// Runs the real helper on a thread of the test process, against a resolv.conf in a temporary
// folder. The first two tests send one request through ask() and look at both the answer and the
// folder; the last one puts a file, a link or nothing in place and has askResolvConfHelperToRead
// fetch it over a listening socket.
class TestResolvConfHelper : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestIsServed_data();
    void requestIsServed();
    void nonsenseIsRefused_data();
    void nonsenseIsRefused();
    void readForTheBroker_data();
    void readForTheBroker();
};

namespace {

// Sends `request` to a helper for `path` serving the other end of a socket pair; its answer.
QByteArray ask(const QString& path, const std::string& request) {
    // SOCK_SEQPACKET keeps message boundaries, so one send is one whole request and one recv is
    // one whole answer, with no length or end mark needed.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return "no socket pair";
    // The uid passed is this process's own, which is also the uid at the other end of the socket
    // pair.
    ResolvConfHelper helper(QFile::encodeName(path).toStdString(), ::getuid());
    // serve() works on its end while this thread sends the request and waits for the answer, so it
    // needs a thread of its own.
    std::thread server([&] { helper.serve(pair[1]); });
    (void)::send(pair[0], request.data(), request.size(), 0);
    char answer[512] = {};
    const ssize_t got = ::recv(pair[0], answer, sizeof answer, 0);
    // Joined before the sockets are closed: the helper's thread may still be using pair[1].
    server.join();
    ::close(pair[0]);
    ::close(pair[1]);
    // A failed or empty receive becomes an empty array, which matches neither "ok" nor an "error:
    // " answer, so the calling test fails.
    return QByteArray(answer, got > 0 ? int(got) : 0);
}

} // namespace

void TestResolvConfHelper::requestIsServed_data() {
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("placed"); // the name of what it made in the folder
    QTest::addColumn<int>("placedMode"); // of a file, or -1
    QTest::newRow("the tunnel's servers")
        << int(Target::File) << int(Original::Kind::File) << 0644
        << QByteArray("nameserver 10.0.0.1\n") << "resolv.conf" << 0644;
    // 06755 is set-uid and set-gid (06000) on top of 0755; taking those and the execute bits
    // (0111) away leaves 0644. The literal is in two pieces because the E of "ELF" would otherwise
    // be read as one more digit of the hex escape.
    QTest::newRow("set-id and execute bits dropped")
        << int(Target::File) << int(Original::Kind::File) << 06755
        << QByteArray("\x7f"
                      "ELF")
        << "resolv.conf" << 0644;
    QTest::newRow("a link put back")
        << int(Target::File) << int(Original::Kind::Link) << 0
        << QByteArray("/run/resolvconf/resolv.conf") << "resolv.conf" << -1;
    // The copy's text is placed as it is; the helper is not expected to read a meaning into it.
    QTest::newRow("the copy beside it")
        << int(Target::Saved) << int(Original::Kind::File) << 0644 << QByteArray("file:0644:-\n")
        << "resolv.conf.vantor-saved" << 0644;
}

void TestResolvConfHelper::requestIsServed() {
    QFETCH(int, target);
    QFETCH(int, kind);
    QFETCH(int, mode);
    QFETCH(QByteArray, content);
    QFETCH(QString, placed);
    QFETCH(int, placedMode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Original with;
    with.kind = Original::Kind(kind);
    with.mode = mode_t(mode);
    with.content = content.toStdString();
    const QString path = dir.filePath(QStringLiteral("resolv.conf"));
    QCOMPARE(ask(path, ResolvConfHelper::encode(Target(target), with)), QByteArray("ok"));

    const QByteArray made = QFile::encodeName(dir.filePath(placed));
    struct stat status {};
    // lstat looks at the link itself. stat would follow it and fail, or describe another file,
    // when the row places a link.
    QVERIFY(::lstat(made.constData(), &status) == 0);
    if (placedMode < 0) {
        QVERIFY(S_ISLNK(status.st_mode));
        // symLinkTarget returns an absolute path, so this comparison works only for rows whose
        // target is absolute, as the one above is.
        QCOMPARE(QFile::symLinkTarget(dir.filePath(placed)).toUtf8(), content);
    } else {
        // The mask keeps the set-id and sticky bits along with the permissions, so a set-id bit
        // left behind would show up here.
        QCOMPARE(int(status.st_mode & 07777), placedMode);
        QFile file(dir.filePath(placed));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
    // Nothing else: no temporary file left, no other name touched.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{placed});
}

// Requests are written out by hand, to hold what encode() is not asked for elsewhere: a line with
// place, kind and four-digit mode, then the content.
void TestResolvConfHelper::nonsenseIsRefused_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("reason");
    // There is no newline at all, so nothing can be taken as the header.
    QTest::newRow("no header") << QByteArray("nameserver 10.0.0.1") << "no header line";
    QTest::newRow("another place")
        << QByteArray("/etc/passwd file 0644\nroot::0:0::/:/bin/sh\n") << "no such place";
    QTest::newRow("no mode") << QByteArray("file file 644\nx") << "not a mode";
    QTest::newRow("the copy as a link")
        << QByteArray("saved link 0000\n/etc/shadow") << "the copy is never a link";
    QTest::newRow("text to remove") << QByteArray("file absent 0000\nx") << "text for a file";
    QTest::newRow("a file too big")
        << QByteArray("file file 0644\n") + QByteArray(int(ResolvConfFile::MaxSize) + 1, 'x')
        << "a file larger than";
}

void TestResolvConfHelper::nonsenseIsRefused() {
    QFETCH(QByteArray, request);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray answer =
        ask(dir.filePath(QStringLiteral("resolv.conf")), request.toStdString());
    // Only the start is compared, since the helper may add details after the reason, such as the
    // limit after "a file larger than".
    QVERIFY2(answer.startsWith("error: " + reason.toUtf8()), answer.constData());
    QVERIFY(QDir(dir.path()).isEmpty());
}

// What the broker cannot read as its own user (a file only root may read, say) the helper reads
// for it, over its socket, exactly as it is.
void TestResolvConfHelper::readForTheBroker_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("a file of root's alone")
        << int(Original::Kind::File) << 0600 << QByteArray("nameserver 192.168.1.1\n");
    QTest::newRow("an empty file") << int(Original::Kind::File) << 0644 << QByteArray();
    QTest::newRow("a link") << int(Original::Kind::Link) << 0 << QByteArray("../run/resolv.conf");
    QTest::newRow("nothing") << int(Original::Kind::Absent) << 0 << QByteArray();
}

// Puts the row's original in place with replaceHere, serves exactly one connection and compares
// what comes back with what was put there.
void TestResolvConfHelper::readForTheBroker() {
    QFETCH(int, kind);
    QFETCH(int, mode);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path =
        QFile::encodeName(dir.filePath(QStringLiteral("resolv.conf"))).toStdString();
    Original there;
    there.kind = Original::Kind(kind);
    there.mode = mode_t(mode);
    there.content = content.toStdString();
    QCOMPARE(QString::fromStdString(ResolvConfFile::replaceHere(path, there)), QString());

    const std::string socketPath =
        QFile::encodeName(dir.filePath(QStringLiteral("helper.sock"))).toStdString();
    const int listening = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // Zeroed first, because memcpy copies the path without its terminating NUL.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    QVERIFY(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    // Listening starts before the thread and before the client, so a connect that comes ahead of
    // accept4 waits in the queue instead of being refused.
    QVERIFY(::listen(listening, 1) == 0);
    ResolvConfHelper helper(path, ::getuid());
    std::thread server([&] {
        const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        helper.serve(connection);
        ::close(connection);
    });
    Original read;
    const std::string error =
        vantor::netd::askResolvConfHelperToRead(socketPath, Target::File, read);
    server.join();
    ::close(listening);
    QCOMPARE(QString::fromStdString(error), QString());
    // A file must come back with its mode too, 0600 for the first row. For a link or nothing only
    // kind and content count: the rows put 0 there, which need not be the mode that is read back.
    QVERIFY(read == there || (there.kind != Original::Kind::File && read.kind == there.kind &&
                              read.content == there.content));
}

QTEST_GUILESS_MAIN(TestResolvConfHelper)
#include "tst_resolv_conf_helper.moc"
