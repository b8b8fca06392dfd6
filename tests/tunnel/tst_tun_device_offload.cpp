// TUN interfaces with offloads on real kernels: TCP from this namespace to a server in another
// one through two TUN interfaces and a relay between them that reads and writes through
// TunDevice, with offloads on and off. The relay reads few packets per wake-up, as the engine
// bounds its own, so the rest of a large read must keep the descriptor readable.

#include "support/own_netns.h"
#include "tunnel/io/tun_device.h"
#include "tunnel_test_util.h"

#include <QTest>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <grp.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>

using namespace vantor::tunnel;
using vantor::test::PeerNamespace;

namespace {

constexpr std::uint16_t Mtu = 1400;
constexpr Ipv4 NearAddress = tunneltest::ip(10, 77, 0, 1);
constexpr Ipv4 FarAddress = tunneltest::ip(10, 77, 0, 2);
constexpr std::uint16_t Port = 5201;
constexpr std::size_t TransferBytes = 24 * 1024 * 1024;
// Fewer than one large read holds, so its rest waits across wake-ups.
constexpr int PacketsPerWakeUp = 8;

sockaddr_in farEndpoint() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    address.sin_addr.s_addr = htonl(FarAddress);
    return address;
}

void setTimeouts(int fd) {
    // Against a hang only: a broken path ends the test instead of stalling it.
    const timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::uint64_t fnv1a(std::uint64_t hash, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 0x100000001b3ULL;
    return hash;
}

// Carries IPv4 packets between two interfaces on a thread of its own, as the engine would:
// a bounded batch per wake-up, each batch of writes flushed.
class Relay {
public:
    Relay(TunDevice& a, TunDevice& b) : a_(a), b_(b), stop_(::eventfd(0, EFD_CLOEXEC)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
    std::size_t largest() const { return largest_; }
    std::size_t refusedWrites() const { return refused_; }

private:
    void run() {
        for (;;) {
            pollfd fds[3] = {{a_.fd(), POLLIN, 0}, {b_.fd(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 && errno != EINTR)
                return;
            if (fds[2].revents)
                return;
            pass(a_, b_);
            pass(b_, a_);
        }
    }
    void pass(TunDevice& from, TunDevice& to) {
        for (int i = 0; i < PacketsPerWakeUp; ++i) {
            const auto size = from.read(space_);
            if (!size)
                break;
            if (*size == 0 || (space_[0] >> 4) != 4)
                continue; // the kernel's IPv6 chatter
            largest_ = std::max<std::size_t>(largest_, *size);
            if (!to.write(ByteView(space_.data(), *size)))
                ++refused_;
        }
        if (!to.flush())
            ++refused_;
    }

    TunDevice& a_;
    TunDevice& b_;
    UniqueFd stop_;
    std::array<std::uint8_t, 65535> space_{};
    std::atomic<std::size_t> largest_{0};
    std::atomic<std::size_t> refused_{0};
    std::thread thread_;
};

// This namespace's interface at 10.77.0.1 and the far namespace's at 10.77.0.2, each the
// other's peer; the far one comes over as a descriptor, as the broker's does.
QString openPair(PeerNamespace& far, bool offload, TunDevice& near, TunDevice& farTun) {
    if (QString error = far.open(QStringLiteral("10.201.0.1/30"), QStringLiteral("10.201.0.2/30"));
        !error.isEmpty())
        return error;
    if (std::string error = near.open("offa%d", offload); !error.empty())
        return QString::fromStdString(error);
    if (std::string error = near.configure(NearAddress, FarAddress, Mtu); !error.empty())
        return QString::fromStdString(error);
    std::string error;
    UniqueFd fd;
    std::string name;
    int index = 0;
    far.run([&] {
        TunDevice device;
        error = device.open("offb%d", offload);
        if (error.empty())
            error = device.configure(FarAddress, NearAddress, Mtu);
        name = device.name();
        index = device.index();
        fd = device.release();
    });
    if (!error.empty() || !fd.valid())
        return QStringLiteral("the far interface: %1").arg(QString::fromStdString(error));
    farTun.adopt(std::move(fd), name, index);
    return {};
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
    const QString error = openPair(far, offload, near, farTun);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(near.vnetHeader(), offload);
    QCOMPARE(farTun.vnetHeader(), offload); // found out from the descriptor alone
    if (offload) {
        QVERIFY(near.offloads() & TUN_F_TSO4);
        QVERIFY(farTun.offloads() & TUN_F_TSO4);
    }

    int listener = -1;
    far.run([&] {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = farEndpoint();
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0) {
            ::close(listener);
            listener = -1;
        }
    });
    QVERIFY(listener >= 0);
    UniqueFd listening(listener);

    std::size_t received = 0;
    std::uint64_t receivedHash = 0xcbf29ce484222325ULL;
    std::thread server([&] {
        setTimeouts(listening.get());
        UniqueFd connection(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid())
            return;
        setTimeouts(connection.get());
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
        Relay relay(near, farTun);
        UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        setTimeouts(client.get());
        const sockaddr_in address = farEndpoint();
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
    const QString error = openPair(far, true, near, farTun);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    int receiver = -1;
    far.run([&] {
        receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = farEndpoint();
        if (::bind(receiver, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(receiver);
            receiver = -1;
        }
    });
    QVERIFY(receiver >= 0);
    UniqueFd receiving(receiver);
    setTimeouts(receiving.get());

    constexpr int Datagrams = 20;
    constexpr int DatagramSize = 1200;
    auto relay = std::make_unique<Relay>(near, farTun);
    UniqueFd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int segment = DatagramSize;
    QCOMPARE(::setsockopt(sender.get(), SOL_UDP, UDP_SEGMENT, &segment, sizeof segment), 0);
    std::vector<std::uint8_t> payload(std::size_t(Datagrams) * DatagramSize);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = std::uint8_t(i / DatagramSize + i);
    const sockaddr_in address = farEndpoint();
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
    constexpr unsigned TunUso4 = 0x20; // newer than the distribution's <linux/if_tun.h>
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
    QCOMPARE(QString::fromStdString(near.configure(NearAddress, FarAddress, Mtu)), QString());
    constexpr unsigned TunUso4 = 0x20;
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
    const sockaddr_in address = farEndpoint();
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
