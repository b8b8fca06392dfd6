// The broker's journal: every kind of line read back as written, lines of older brokers read as
// what they meant, and recovery at start undoing only what is the broker's own (in a network
// namespace of the test's own, as root): a route of the same destination the system added
// stays, a TUN made persistent goes, a link that is not a TUN stays whatever the journal says.
#include "netd/broker.h"
#include "netd/broker_journal.h"
#include "netd/dns_worker.h"
#include "netd/resolved_dns.h"
#include "support/own_netns.h"
#include "tunnel/io/tun_device.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>

using namespace vantor::netd;
using vantor::tunnel::IpRoute;

Q_DECLARE_METATYPE(JournalEntry)

namespace {

constexpr Ipv4 ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

JournalEntry route(std::uint32_t metric, std::uint8_t protocol) {
    IpRoute r{ip(203, 0, 113, 7), 32, ip(192, 168, 1, 1), 2, 0};
    r.metric = metric;
    r.protocol = protocol;
    return JournalEntry::ofRoute(r);
}

} // namespace

class TestBrokerJournal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsLine_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<JournalEntry>("entry");
        // 203.0.113.7 is 3405803783, 192.168.1.1 is 3232235777.
        QTest::newRow("route of an older broker")
            << QByteArray("route 3405803783 32 3232235777 2 0") << true
            << route(0, vantor::tunnel::StaticRouteProtocol);
        QTest::newRow("route with its metric and protocol")
            << QByteArray("route 3405803783 32 3232235777 2 0 100 86") << true << route(100, 86);
        QTest::newRow("route with a metric and no protocol")
            << QByteArray("route 3405803783 32 3232235777 2 0 100") << false << JournalEntry{};
        QTest::newRow("route with a protocol over 255")
            << QByteArray("route 3405803783 32 3232235777 2 0 0 300") << false << JournalEntry{};
        QTest::newRow("TUN") << QByteArray("tun 7") << true << JournalEntry::ofTun(7);
        QTest::newRow("TUN without an index") << QByteArray("tun 0") << false << JournalEntry{};
    }

    void readsLine() {
        QFETCH(QByteArray, line);
        QFETCH(bool, readable);
        QFETCH(JournalEntry, entry);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("vantor-netd journal 1\n" + line + '\n');
        file.close();
        std::vector<JournalEntry> entries;
        int unreadable = 0;
        QCOMPARE(BrokerJournal(path.toStdString()).load(entries, &unreadable), std::string());
        QCOMPARE(unreadable, readable ? 0 : 1);
        QCOMPARE(entries.size(), readable ? 1u : 0u);
        if (readable)
            QVERIFY(entries.front() == entry);
    }

    void readsBackWhatItWrote() {
        QTemporaryDir dir;
        const BrokerJournal journal(dir.filePath(QStringLiteral("journal")).toStdString());
        const std::vector<JournalEntry> written{JournalEntry::ofTun(9), route(7, 86),
                                                JournalEntry::ofDns(9)};
        QCOMPARE(journal.save(written), std::string());
        std::vector<JournalEntry> read;
        QCOMPARE(journal.load(read), std::string());
        QVERIFY(read == written);
    }

    void recoveryUndoesOnlyItsOwn() {
        QString skip = vantor::test::enterDialNamespace();
        if (skip.isEmpty())
            skip = vantor::test::buildLan();
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        const int lan = static_cast<int>(::if_nametoindex("va"));
        // Our route to 203.0.113.7 went behind the broker's back; the system's took its place.
        QCOMPARE(vantor::test::runIpSteps({{"route", "add", "203.0.113.7/32", "via", "192.168.1.1",
                                            "dev", "va", "proto", "static"}}),
                 QString());
        // A TUN a caller made persistent before the broker died.
        vantor::tunnel::TunDevice tun;
        QCOMPARE(tun.open("vantor%d"), std::string());
        const int tunIndex = tun.index();
        QVERIFY(::ioctl(tun.fd(), TUNSETPERSIST, 1) == 0);
        tun.close();

        QTemporaryDir dir;
        BrokerJournal journal(dir.filePath(QStringLiteral("journal")).toStdString());
        JournalEntry ours = route(0, vantor::tunnel::VantorRouteProtocol);
        ours.route.interfaceIndex = lan;
        QCOMPARE(journal.save({JournalEntry::ofTun(tunIndex), JournalEntry::ofTun(lan), ours}),
                 std::string());
        ResolvedDns dns;
        DnsWorker worker;
        Broker broker(journal, dns, worker);
        QCOMPARE(broker.recover(), 3);

        QVERIFY(!vantor::test::ipJson({"route", "show", "203.0.113.7/32"}).isEmpty());
        QVERIFY(vantor::test::dialInterfaces().isEmpty());
        QCOMPARE(static_cast<int>(::if_nametoindex("va")), lan);
        std::vector<JournalEntry> left;
        QCOMPARE(journal.load(left), std::string());
        QVERIFY(left.empty());
    }
};

QTEST_GUILESS_MAIN(TestBrokerJournal)
#include "tst_broker_journal.moc"
