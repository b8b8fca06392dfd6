// The broker's journal of DNS changes: an adapter's servers and domains from before the change
// come back from the file exactly as they went in, a tunnel's entry stays the one word it was,
// and a damaged entry is skipped (and counted) rather than given back half.

#include "netd/broker_journal.h"

#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <sys/socket.h>

using vantor::netd::BrokerJournal;
using vantor::netd::JournalEntry;
using vantor::netd::ResolvedDns;

Q_DECLARE_METATYPE(JournalEntry)

namespace {

ResolvedDns::LinkDns::Server v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {AF_INET, {a, b, c, d}};
}

} // namespace

class TestBrokerJournalDns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dnsEntryRoundTrip_data();
    void dnsEntryRoundTrip();
    void damagedDnsEntrySkipped_data();
    void damagedDnsEntrySkipped();

private:
    QTemporaryDir m_dir;
};

void TestBrokerJournalDns::dnsEntryRoundTrip_data() {
    QTest::addColumn<JournalEntry>("entry");
    QTest::addColumn<QString>("line");
    QTest::newRow("a tunnel's link") << JournalEntry::ofDns(7) << "dns 7";
    QTest::newRow("an adapter that had nothing")
        << JournalEntry::ofDns(2, ResolvedDns::LinkDns{}) << "dns 2 saved - -";
    ResolvedDns::LinkDns full;
    full.servers = {v4(192, 168, 1, 1), {AF_INET6, std::vector<std::uint8_t>(16, 0xfe)}};
    full.domains = {{"lan", false}, {"corp.example", true}, {"odd name,~%", false}};
    QTest::newRow("an adapter with servers and domains")
        << JournalEntry::ofDns(3, full)
        << "dns 3 saved 4:c0a80101,6:fefefefefefefefefefefefefefefefe "
           "lan,~corp.example,odd%20name%2c%7e%25";
}

void TestBrokerJournalDns::dnsEntryRoundTrip() {
    QFETCH(JournalEntry, entry);
    QFETCH(QString, line);
    const BrokerJournal journal(m_dir.filePath(QStringLiteral("round")).toStdString());
    QCOMPARE(QString::fromStdString(journal.save({entry})), QString());
    std::ifstream file(journal.path());
    std::string header, written;
    std::getline(file, header);
    std::getline(file, written);
    QCOMPARE(QString::fromStdString(written), line);
    std::vector<JournalEntry> loaded;
    int unreadable = -1;
    QCOMPARE(QString::fromStdString(journal.load(loaded, &unreadable)), QString());
    QCOMPARE(unreadable, 0);
    QCOMPARE(loaded.size(), std::size_t(1));
    QVERIFY(loaded[0] == entry);
}

void TestBrokerJournalDns::damagedDnsEntrySkipped_data() {
    QTest::addColumn<QString>("line");
    QTest::newRow("saved without its words") << "dns 3 saved";
    QTest::newRow("an unknown word after the link") << "dns 3 kept - -";
    QTest::newRow("a server that is not hex") << "dns 3 saved 4:c0a8zz01 -";
    QTest::newRow("a server of the wrong length") << "dns 3 saved 4:c0a801 -";
    QTest::newRow("an unknown family") << "dns 3 saved 5:c0a80101 -";
    QTest::newRow("a cut escape") << "dns 3 saved - lan%2";
    QTest::newRow("an empty domain") << "dns 3 saved - lan,,x";
}

void TestBrokerJournalDns::damagedDnsEntrySkipped() {
    QFETCH(QString, line);
    const std::string path = m_dir.filePath(QStringLiteral("damaged")).toStdString();
    {
        std::ofstream file(path);
        file << "vantor-netd journal 1\n" << line.toStdString() << "\ndns 9\n";
    }
    std::vector<JournalEntry> loaded;
    int unreadable = 0;
    QCOMPARE(QString::fromStdString(BrokerJournal(path).load(loaded, &unreadable)), QString());
    QCOMPARE(unreadable, 1);
    QCOMPARE(loaded.size(), std::size_t(1));
    QVERIFY(loaded[0] == JournalEntry::ofDns(9));
}

QTEST_GUILESS_MAIN(TestBrokerJournalDns)
#include "tst_broker_journal_dns.moc"
