// A run that dies with its bypass route and DNS servers in place: a child process makes both
// changes and is killed with SIGKILL; the next start in the same namespace removes the route and
// restores the DNS value, and the start after that changes nothing. A start while the run still
// lives leaves its changes alone.

#include "netconf/netconf_journal.h"
#include "platform/linux/network/netlink_ip_tables.h"
#include "platform/linux/registry/file_registry.h"
#include "support/own_netns.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

using namespace vantor;
using namespace vantor::test;

namespace {

const QString Bypass = QStringLiteral("203.0.113.7");

QString routesTo(const QString& destination) {
    return runIp({"-4", "route", "show", "table", "main", "to", destination + "/32"}).trimmed();
}

} // namespace

class TestNetconfCrash : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedRunIsUndoneAtNextStart();

private:
    QString runStart(const QProcessEnvironment& environment);
};

QString TestNetconfCrash::runStart(const QProcessEnvironment& environment) {
    QProcess start;
    start.setProcessEnvironment(environment);
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start.start(QStringLiteral(HELPER_PATH), {QStringLiteral("start")});
    if (!start.waitForFinished(30000))
        return QStringLiteral("start did not finish");
    return QString::fromUtf8(start.readAllStandardOutput()).trimmed();
}

void TestNetconfCrash::killedRunIsUndoneAtNextStart() {
    const QString reason = enterOwnNetworkNamespace();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    const QString error = buildLan();
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VANTOR_REGISTRY_DIR"), dir.filePath(QStringLiteral("reg")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("reg"))));

    // The local adapter had a static list before the run.
    const QString key = adapterSettingsKey(NetlinkIpTables::adapterNameOf(QStringLiteral("va")));
    {
        FileRegistry registry(dir.filePath(QStringLiteral("reg")));
        QVERIFY(registry.createKey(RegistryRoot::LocalMachine, key));
        registry.setValue(RegistryRoot::LocalMachine, key, QStringLiteral("NameServer"),
                          RegistryValue::string(QStringLiteral("10.0.0.53")));
    }
    const auto nameServer = [&] {
        FileRegistry registry(dir.filePath(QStringLiteral("reg")));
        return registry.value(RegistryRoot::LocalMachine, key, QStringLiteral("NameServer"))
            .value_or(RegistryValue{})
            .text;
    };

    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(QStringLiteral(HELPER_PATH), {QStringLiteral("change"), Bypass});
    QVERIFY2(run.waitForStarted(10000), qPrintable(run.errorString()));
    QVERIFY(run.waitForReadyRead(30000));
    QCOMPARE(run.readLine().trimmed(), QByteArray("ready"));
    QVERIFY(routesTo(Bypass).startsWith(Bypass + QStringLiteral(" via 192.168.1.1 dev va")));
    QCOMPARE(nameServer(), QStringLiteral("8.8.8.8,8.8.4.4"));
    // While the run lives its changes are its own: a second start leaves them alone.
    QCOMPARE(runStart(environment), QStringLiteral("locked"));
    QVERIFY(!routesTo(Bypass).isEmpty());

    run.kill(); // SIGKILL
    QVERIFY(run.waitForFinished(10000));
    QCOMPARE(run.exitStatus(), QProcess::CrashExit);
    QVERIFY(!routesTo(Bypass).isEmpty()); // left behind by the dead run

    QCOMPARE(runStart(environment), QStringLiteral("removed=1 restored=1"));
    QCOMPARE(routesTo(Bypass), QString());
    QCOMPARE(nameServer(), QStringLiteral("10.0.0.53"));
    QVERIFY(runIp({"-4", "route", "show", "default"}).contains(QStringLiteral("192.168.1.1")));

    // A second start finds nothing to undo and changes nothing.
    const QString routesBefore = runIp({"-4", "route", "show", "table", "all"});
    QCOMPARE(runStart(environment), QStringLiteral("removed=0 restored=0"));
    QCOMPARE(runIp({"-4", "route", "show", "table", "all"}), routesBefore);
    QCOMPARE(nameServer(), QStringLiteral("10.0.0.53"));
}

QTEST_GUILESS_MAIN(TestNetconfCrash)
#include "tst_netconf_crash.moc"
