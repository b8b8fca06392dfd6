// The TUN interface as the kernel makes it: the name asked for, or a clear refusal, never a
// name cut short. Real TUN devices inside a network namespace of the test's own (root only).

#include "support/own_netns.h"
#include "tunnel/tun_device.h"

#include <QTest>
#include <net/if.h>
#include <unistd.h>

using namespace vantor::tunnel;

class TestTunDevice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void interfaceNames_data();
    void interfaceNames();
};

void TestTunDevice::initTestCase() {
    QString skip = vantor::test::enterOwnNetworkNamespace();
    if (skip.isEmpty() && ::access("/dev/net/tun", R_OK | W_OK) != 0)
        skip = QStringLiteral("/dev/net/tun is missing or not usable");
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
}

void TestTunDevice::interfaceNames_data() {
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("made"); // empty: refused
    QTest::newRow("short") << "vtun-short"
                           << "vtun-short";
    QTest::newRow("15 characters, the most the kernel keeps") << "vtun-0123456789"
                                                              << "vtun-0123456789";
    QTest::newRow("numbered by the kernel") << "vtunn%d"
                                            << "vtunn0";
    QTest::newRow("16 characters") << "vtun-0123456789a" << QString();
    QTest::newRow("far too long") << "vantor-dial-up-interface-of-the-test" << QString();
}

void TestTunDevice::interfaceNames() {
    QFETCH(QString, asked);
    QFETCH(QString, made);
    TunDevice tun;
    const std::string error = tun.open(asked.toStdString());
    if (made.isEmpty()) {
        QVERIFY(!tun.isOpen());
        QVERIFY2(QString::fromStdString(error).contains(u"longer than 15 characters"),
                 error.c_str());
        QVERIFY2(QString::fromStdString(error).contains(asked), error.c_str());
        // Nothing was made under the shortened name either.
        QCOMPARE(::if_nametoindex(asked.left(IFNAMSIZ - 1).toStdString().c_str()), 0u);
        return;
    }
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(QString::fromStdString(tun.name()), made);
    QVERIFY(tun.index() > 0);
    QCOMPARE(::if_nametoindex(made.toStdString().c_str()), unsigned(tun.index()));
    tun.close();
    QCOMPARE(::if_nametoindex(made.toStdString().c_str()), 0u);
}

QTEST_GUILESS_MAIN(TestTunDevice)
#include "tst_tun_device.moc"
