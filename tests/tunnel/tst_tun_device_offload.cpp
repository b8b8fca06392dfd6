// TUN interfaces with offloads on real kernels: TCP from this namespace to a server in another
// one through two TUN interfaces and a relay between them that reads and writes through
// TunDevice, with offloads on and off. The relay reads few packets per wake-up, as the engine
// bounds its own, so the rest of a large read must keep the descriptor readable.

#include "support/tun_pair.h"
#include "tunnel/io/tun_device.h"

#include <QTest>
#include <grp.h>
#include <linux/if_tun.h>
#include <netinet/udp.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

using namespace vantor::tunnel;
using namespace vantor::test;

namespace {

constexpr std::uint16_t Mtu = TunPairMtu;
constexpr std::size_t TransferBytes = 24 * 1024 * 1024;
// Fewer than one large read holds, so its rest waits across wake-ups.
constexpr int PacketsPerWakeUp = 8;
constexpr unsigned TunUso4 = 0x20; // newer than the distribution's <linux/if_tun.h>

std::uint64_t fnv1a(std::uint64_t hash, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 0x100000001b3ULL;
    return hash;
}

} // namespace

class TestTunDeviceOffload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unprivilegedOwnerTurnsOffloadsOn();
    void tcpTransferArrivesIntact_data();
    void tcpTransferArrivesIntact();
    void udpSegmentsArriveAsDatagrams();
    void readableWhileSegmentsWait();
};

void TestTunDeviceOffload::unprivilegedOwnerTurnsOffloadsOn() {
    // The broker creates the interface and gives it to the user; the user's process, without
    // any capability, asks for the offloads on the descriptor it received.
    if (const QString skip = vantor::test::enterDialNamespace(); !skip.isEmpty())
        QSKIP(qPrintable(skip));
    TunDevice device;
    QCOMPARE(QString::fromStdString(device.open("offu%d", true)), QString());
    QCOMPARE(QString::fromStdString(device.setOwner(65534, 65534)), QString());
    UniqueFd fd = device.release();
    QCOMPARE(::ioctl(fd.get(), TUNSETOFFLOAD, 0UL), 0); // what the child turns on, it turned on
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        TunDevice adopted;
        adopted.adopt(std::move(fd), "offu0", 0);
        ::_exit(adopted.vnetHeader() && (adopted.offloads() & TUN_F_TSO4) ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void TestTunDeviceOffload::tcpTransferArrivesIntact_data() {
    QTest::addColumn<bool>("offload");
    QTest::newRow("offloads") << true;
    QTest::newRow("plain packets") << false;
}

void TestTunDeviceOffload::tcpTransferArrivesIntact() {
    QFETCH(bool, offload);
    if (const QString skip = vantor::test::enterDialNamespace(); !skip.isEmpty())
        QSKIP(qPrintable(skip));
    PeerNamespace far(QStringLiteral("offload"));
    TunDevice near, farTun;
    const QString error = openTunPair(far, offload, near, farTun);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(near.vnetHeader(), offload);
    QCOMPARE(farTun.vnetHeader(), offload); // found out from the descriptor alone
    if (offload) {
        QVERIFY(near.offloads() & TUN_F_TSO4);
        QVERIFY(farTun.offloads() & TUN_F_TSO4);
    }

    UniqueFd listening(farSocket(far, SOCK_STREAM));
    QVERIFY(listening.valid());

    std::size_t received = 0;
    std::uint64_t receivedHash = 0xcbf29ce484222325ULL;
    std::thread server([&] {
        setSocketTimeouts(listening.get());
        UniqueFd connection(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid())
            return;
        setSocketTimeouts(connection.get());
        std::vector<std::uint8_t> buffer(256 * 1024);
        for (;;) {
            const ssize_t got = ::recv(connection.get(), buffer.data(), buffer.size(), 0);
            if (got <= 0)
                return;
            receivedHash = fnv1a(receivedHash, buffer.data(), std::size_t(got));
            received += std::size_t(got);
        }
    });

    std::uint64_t sentHash = 0xcbf29ce484222325ULL;
    std::size_t sent = 0;
    {
        TunRelay relay(near, farTun, PacketsPerWakeUp);
        UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        setSocketTimeouts(client.get());
        const sockaddr_in address = tunPairFarEndpoint();
        const bool connected = ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address),
                                         sizeof address) == 0;
        if (connected) {
            std::vector<std::uint8_t> chunk(192 * 1024 + 7); // odd, so writes straddle segments
            std::uint32_t state = 12345;
            while (sent < TransferBytes) {
                for (auto& byte : chunk) {
                    state = state * 1103515245u + 12345u;
                    byte = std::uint8_t(state >> 16);
                }
                const std::size_t size = std::min(chunk.size(), TransferBytes - sent);
                std::size_t done = 0;
                while (done < size) {
                    const ssize_t put = ::send(client.get(), chunk.data() + done, size - done, 0);
                    if (put <= 0)
                        break;
                    done += std::size_t(put);
                }
                sentHash = fnv1a(sentHash, chunk.data(), done);
                sent += done;
                if (done < size)
                    break;
            }
            ::shutdown(client.get(), SHUT_WR);
        }
        server.join();
        QVERIFY(connected);
        QCOMPARE(relay.refusedWrites(), std::size_t(0));
        // The MTU still bounds every packet that would go on the wire.
        QVERIFY2(relay.largest() <= Mtu, qPrintable(QString::number(relay.largest())));
    }
    QCOMPARE(sent, TransferBytes);
    QCOMPARE(received, TransferBytes);
    QCOMPARE(receivedHash, sentHash);

    const TunOffloadCounters out = near.offloadCounters();
    const TunOffloadCounters in = farTun.offloadCounters();
    qInfo("large reads %llu into %llu segments; %llu merged writes of %llu segments",
          static_cast<unsigned long long>(out.largeReads),
          static_cast<unsigned long long>(out.segments),
          static_cast<unsigned long long>(in.mergedWrites),
          static_cast<unsigned long long>(in.mergedPackets));
    if (offload) {
        // Both offloads really ran: the sender's kernel handed over large packets, and the
        // receiver's took merged ones.
        QVERIFY(out.largeReads > 0);
        QVERIFY(in.mergedWrites > 0);
    } else {
        QCOMPARE(out.largeReads, std::uint64_t(0));
        QCOMPARE(in.mergedWrites, std::uint64_t(0));
    }
    QCOMPARE(out.dropped, std::uint64_t(0));
}

void TestTunDeviceOffload::udpSegmentsArriveAsDatagrams() {
    // A sender that asks for UDP segmentation (UDP_SEGMENT) gets one large packet to the TUN
    // where the kernel takes USO; each datagram must still arrive on its own, whole.
    if (const QString skip = vantor::test::enterDialNamespace(); !skip.isEmpty())
        QSKIP(qPrintable(skip));
    PeerNamespace far(QStringLiteral("offudp"));
    TunDevice near, farTun;
    const QString error = openTunPair(far, true, near, farTun);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    UniqueFd receiving(farSocket(far, SOCK_DGRAM));
    QVERIFY(receiving.valid());
    setSocketTimeouts(receiving.get());

    constexpr int Datagrams = 20;
    constexpr int DatagramSize = 1200;
    auto relay = std::make_unique<TunRelay>(near, farTun, PacketsPerWakeUp);
    UniqueFd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int segment = DatagramSize;
    QCOMPARE(::setsockopt(sender.get(), SOL_UDP, UDP_SEGMENT, &segment, sizeof segment), 0);
    std::vector<std::uint8_t> payload(std::size_t(Datagrams) * DatagramSize);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = std::uint8_t(i / DatagramSize + i);
    const sockaddr_in address = tunPairFarEndpoint();
    QCOMPARE(::sendto(sender.get(), payload.data(), payload.size(), 0,
                      reinterpret_cast<const sockaddr*>(&address), sizeof address),
             ssize_t(payload.size()));
    for (int i = 0; i < Datagrams; ++i) {
        std::array<std::uint8_t, 2000> got{};
        const ssize_t size = ::recv(receiving.get(), got.data(), got.size(), 0);
        QCOMPARE(size, ssize_t(DatagramSize));
        QVERIFY(std::equal(got.begin(), got.begin() + DatagramSize,
                           payload.begin() + std::ptrdiff_t(i) * DatagramSize));
    }
    QVERIFY(relay->largest() <= Mtu);
    relay.reset();
    if (near.offloads() & TunUso4)
        QVERIFY(near.offloadCounters().largeReads > 0);
}

void TestTunDeviceOffload::readableWhileSegmentsWait() {
    // One large read is taken in whole; the engine takes its segments over several wake-ups
    // and nothing else may arrive meanwhile, so the watched descriptor must stay readable until
    // the last one is taken, and only then go quiet.
    if (const QString skip = vantor::test::enterDialNamespace(); !skip.isEmpty())
        QSKIP(qPrintable(skip));
    TunDevice near;
    QCOMPARE(QString::fromStdString(near.open("offr%d", true)), QString());
    QCOMPARE(QString::fromStdString(near.configure(TunPairNear, TunPairFar, Mtu)), QString());
    if (!(near.offloads() & TunUso4))
        QSKIP("this kernel hands no large UDP packets to a TUN interface");
    auto readable = [&near] {
        pollfd watched{near.fd(), POLLIN, 0};
        return ::poll(&watched, 1, 0) == 1;
    };
    // Whatever the kernel sent of its own when the interface came up.
    while (near.read())
        ;
    QVERIFY(!readable());

    constexpr int Datagrams = 12;
    UniqueFd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int segment = 1000;
    QCOMPARE(::setsockopt(sender.get(), SOL_UDP, UDP_SEGMENT, &segment, sizeof segment), 0);
    std::vector<std::uint8_t> payload(std::size_t(Datagrams) * 1000, 0x5a);
    const sockaddr_in address = tunPairFarEndpoint();
    QCOMPARE(::sendto(sender.get(), payload.data(), payload.size(), 0,
                      reinterpret_cast<const sockaddr*>(&address), sizeof address),
             ssize_t(payload.size()));
    int taken = 0;
    while (readable()) {
        const auto packet = near.read();
        QVERIFY(packet);
        if ((*packet)[0] >> 4 != 4)
            continue;
        QCOMPARE(packet->size(), std::size_t(20 + 8 + 1000));
        ++taken;
        QVERIFY(taken <= Datagrams);
    }
    QCOMPARE(taken, Datagrams);
    QCOMPARE(near.offloadCounters().largeReads, std::uint64_t(1));
    QVERIFY(!near.read());
}

QTEST_APPLESS_MAIN(TestTunDeviceOffload)
#include "tst_tun_device_offload.moc"
