// A request the broker answers only after the client gave up on it fails on its own: the
// connection stays (closing it would undo everything the broker made for this process), the
// reply that comes late is dropped, and the next request gets its own answer on the same
// connection. The broker is played by a thread here: the real one bounds its own work below the
// client's limit, so it cannot be made slower than that on demand.
#include "netd/fd_passing.h"
#include "netd/netd_client.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

using namespace vantor;

namespace {

// Reads one request from a blocking socket; nothing when the connection ended.
std::optional<netd::Request> readRequest(int socket) {
    tunnel::Bytes input;
    std::vector<tunnel::UniqueFd> fds;
    while (netd::frameLength(input).value_or(1) == 0) {
        if (!netd::waitReadable(socket, std::chrono::seconds(30)) ||
            (!netd::receiveAvailable(socket, input, fds, 4 + netd::MaxMessageSize) &&
             netd::frameLength(input).value_or(1) == 0))
            return std::nullopt;
    }
    const auto length = *netd::frameLength(input);
    return netd::decodeRequest(tunnel::ByteView(input).subspan(4, length - 4)).request;
}

bool answer(int socket, const netd::Request& request) {
    netd::Reply reply;
    reply.id = request.id;
    reply.interfaceIndex = static_cast<std::int32_t>(request.id); // says which request it answers
    return netd::sendMessage(socket, netd::encodeReply(reply));
}

} // namespace

class TestNetdClientLateReply : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lateReplyFailsOnlyItsRequest();
};

void TestNetdClientLateReply::lateReplyFailsOnlyItsRequest() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("netd.sock")).toStdString();
    tunnel::UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    QVERIFY(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0);
    QVERIFY(::listen(listening.get(), 4) == 0);

    // The stand-in answers the hello, holds the next request until told, then answers it and the
    // one after; it counts the connections it accepted.
    std::promise<void> goOn;
    std::atomic<int> accepted = 0;
    bool released = false;
    std::jthread broker([&, go = goOn.get_future()]() mutable {
        tunnel::UniqueFd connection(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ++accepted;
        const auto hello = readRequest(connection.get());
        if (!hello || !answer(connection.get(), *hello))
            return;
        const auto slow = readRequest(connection.get());
        go.wait();
        if (!slow || !answer(connection.get(), *slow))
            return;
        if (const auto next = readRequest(connection.get()))
            answer(connection.get(), *next);
    });

    // However the test ends, the stand-in is let go before it is joined.
    const auto release = qScopeGuard([&] {
        if (!released)
            goOn.set_value();
    });
    netd::NetdClient client(path, std::chrono::milliseconds(200));
    QCOMPARE(client.problem(), 0);
    std::uint64_t first = 0;
    netd::Request request;
    request.operation = netd::Operation::KeepDns;
    const netd::Reply timedOut = client.call(request, nullptr, &first);
    QCOMPARE(timedOut.status, netd::Status::Failed);
    QCOMPARE(timedOut.text, std::string("the network service did not answer in time"));
    QVERIFY(client.connected());

    goOn.set_value();
    released = true;
    std::uint64_t second = 0;
    const netd::Reply next = client.call(request, nullptr, &second);
    QCOMPARE(next.status, netd::Status::Ok);
    QCOMPARE(second, first);
    // The answer to this request, not the late one to the request before.
    QCOMPARE(next.interfaceIndex, 3); // the hello was 1, the late one 2
    QCOMPARE(accepted.load(), 1);
}

QTEST_GUILESS_MAIN(TestNetdClientLateReply)
#include "tst_netd_client_late_reply.moc"
