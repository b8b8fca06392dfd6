// What a broker that died left behind is undone before the next one is ready, in bounded work: a
// journal longer than any broker writes is read only so far (its first MaxJournalEntries
// entries), so that a start stays within the unit's start time-out. The broker is the real
// vantor-netd program; the routes are real, in the test's own network namespace.

#include "netd/broker_journal.h"
#include "support/own_netns.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <net/if.h>

using namespace vantor;

namespace {

constexpr int Generous = 30000; // ms
const QString Link = QStringLiteral("recov0");

QString routeLine(quint32 destination, int prefix, unsigned index) {
    return QStringLiteral("route %1 %2 0 %3 0\n").arg(destination).arg(prefix).arg(index);
}

bool hasRoute(const QString& destination) {
    for (const auto& route : vantor::test::ipJson({"route", "show", "dev", Link}))
        if (route.toObject().value(QStringLiteral("dst")).toString() == destination)
            return true;
    return false;
}

} // namespace

class TestBrokerRecovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void longJournalIsReadOnlySoFar();
};

void TestBrokerRecovery::initTestCase() {
    const QString skip = vantor::test::enterDialNamespace();
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    const QString error = vantor::test::runIpSteps(
        {{"tuntap", "add", "mode", "tun", "name", Link},
         {"address", "add", "10.77.0.1/24", "dev", Link},
         {"link", "set", Link, "up"},
         {"route", "add", "10.78.1.0/24", "dev", Link, "proto", "static"},
         {"route", "add", "10.78.2.0/24", "dev", Link, "proto", "static"}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestBrokerRecovery::longJournalIsReadOnlySoFar() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const unsigned index = ::if_nametoindex(QFile::encodeName(Link).constData());
    QVERIFY(index > 0);
    // As the broker adds them (protocol static). The first route within the bound, then more
    // entries than a broker writes (routes that do not exist), then the second route: only the
    // first is a dead broker's to undo.
    QByteArray journal = "vantor-netd journal 1\n";
    journal += routeLine(0x0A4E0100, 24, index).toUtf8(); // 10.78.1.0/24
    for (quint32 i = 0; i < quint32(netd::MaxJournalEntries) * 2; ++i)
        journal += routeLine(0xC6120000 + i, 32, index).toUtf8(); // 198.18.0.0/15, unrouted
    journal += routeLine(0x0A4E0200, 24, index).toUtf8();         // 10.78.2.0/24
    const QString journalPath = dir.filePath(QStringLiteral("journal"));
    QFile file(journalPath);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(journal) == journal.size());
    file.close();

    QProcess broker;
    broker.start(QStringLiteral(NETD_PATH),
                 {"--socket", dir.filePath(QStringLiteral("netd.sock")), "--journal", journalPath,
                  "--group", "root", "--resolv-conf", "none"});
    QString log;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     broker.waitForReadyRead(50);
                     log += QString::fromUtf8(broker.readAllStandardError());
                     return log.contains(QStringLiteral("serving group")) ||
                            broker.state() == QProcess::NotRunning;
                 },
                 Generous),
             qPrintable(log));
    broker.terminate();
    QVERIFY(broker.waitForFinished(Generous));
    QVERIFY2(log.contains(QStringLiteral("serving group")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("the journal is longer than any this broker writes; only "
                                         "its first %1 entries are undone")
                              .arg(netd::MaxJournalEntries)),
             qPrintable(log));
    QVERIFY(!hasRoute(QStringLiteral("10.78.1.0/24")));
    QVERIFY(hasRoute(QStringLiteral("10.78.2.0/24")));
}

QTEST_GUILESS_MAIN(TestBrokerRecovery)
#include "tst_broker_recovery.moc"
