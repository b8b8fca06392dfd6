// The broker's socket reads never take a caller's descriptor: the kernel refuses it to the sender
// where it can (SO_PASSRIGHTS), and otherwise drops it unopened. Checked with a pipe: its read end
// sees the end of the stream exactly when no copy of the write end was installed anywhere.
#include "netd/fd_passing.h"

#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vantor;

class TestFdPassing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void descriptorNeverInstalled_data();
    void descriptorNeverInstalled();
};

void TestFdPassing::descriptorNeverInstalled_data() {
    QTest::addColumn<bool>("askKernel");
    QTest::newRow("refused to the sender") << true;
    QTest::newRow("dropped by the reader") << false;
}

void TestFdPassing::descriptorNeverInstalled() {
    QFETCH(bool, askKernel);
    int sockets[2];
    QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) == 0);
    tunnel::UniqueFd sender(sockets[0]), receiver(sockets[1]);
    if (askKernel && !netd::refuseDescriptors(receiver.get()))
        QSKIP("this kernel has no SO_PASSRIGHTS (before Linux 6.16)");
    int pipeEnds[2];
    QVERIFY(::pipe2(pipeEnds, O_CLOEXEC) == 0);
    tunnel::UniqueFd readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);

    const tunnel::Bytes message{1, 2, 3};
    const bool sent = netd::sendMessage(sender.get(), message, writeEnd.get());
    const int sendError = errno;
    if (askKernel) {
        QVERIFY(!sent);
        QCOMPARE(sendError, EPERM);
        QVERIFY(netd::sendMessage(sender.get(), message)); // without one it goes
    } else {
        QVERIFY(sent);
    }
    writeEnd.reset();

    tunnel::Bytes input;
    bool descriptorsCame = false;
    QVERIFY(netd::receiveRefusingDescriptors(receiver.get(), input, 64, descriptorsCame));
    QCOMPARE(input, message);
    QCOMPARE(descriptorsCame, !askKernel);
    // No copy of the write end lives on: its reader sees the end at once.
    pollfd watched{readEnd.get(), POLLIN, 0};
    QCOMPARE(::poll(&watched, 1, 0), 1);
    QVERIFY(watched.revents & POLLHUP);
}

QTEST_GUILESS_MAIN(TestFdPassing)
#include "tst_fd_passing.moc"
