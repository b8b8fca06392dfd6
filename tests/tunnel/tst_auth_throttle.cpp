// How the line gateway slows down password guessing, on a clock the test steps: growing
// delays before a refusal, a lockout of the guessing address (alone or for one account), a
// delay per account that stays small and never refuses, and tables that stay bounded.

#include "tunnel/gateway/auth_throttle.h"

#include <QTest>

using namespace vantor::tunnel;
using namespace std::chrono_literals;

namespace {

constexpr Ipv4 guesser = 0x0A000001;
constexpr Ipv4 owner = 0x0A000002;
const std::string account = "alice";

AuthThrottleLimits limits() {
    AuthThrottleLimits l;
    l.firstDelay = 1s;
    l.maxDelay = 8s;
    l.failuresBeforeLockout = 5;
    l.lockout = 5min;
    l.accountStep = 100ms;
    l.accountMaxDelay = 2s;
    l.forgetAfter = 15min;
    return l;
}

} // namespace

class TestAuthThrottle : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusalsComeLaterEachTime();
    void lockoutReachesOnlyTheGuesser_data();
    void lockoutReachesOnlyTheGuesser();
    void guessingFromManyAddressesOnlySlowsTheAccount();
    void aSuccessForgivesOnlyItsOwnAccount();
    void failuresAreForgottenAndTablesStayBounded();
};

void TestAuthThrottle::refusalsComeLaterEachTime() {
    AuthThrottle throttle(limits());
    TimePoint now{};
    QList<qint64> delays;
    for (int i = 0; i < 5; ++i) {
        now += 1s;
        delays << std::chrono::duration_cast<std::chrono::milliseconds>(
                      throttle.record(guesser, account, false, now))
                      .count();
    }
    QCOMPARE(delays, (QList<qint64>{1000, 2000, 4000, 8000, 8000}));
    QCOMPARE(throttle.record(owner, "bob", true, now), Duration::zero());
}

void TestAuthThrottle::lockoutReachesOnlyTheGuesser_data() {
    QTest::addColumn<bool>("sameAccount"); // the guesses were for this account, or each another
    QTest::addColumn<Ipv4>("source");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<int>("after"); // seconds after the last guess
    QTest::addColumn<bool>("refused");
    QTest::newRow("the account from the guesser")
        << true << guesser << QString("alice") << 1 << true;
    QTest::newRow("another account from the guesser")
        << true << guesser << QString("bob") << 1 << true;
    QTest::newRow("the account from its owner") << true << owner << QString("alice") << 1 << false;
    QTest::newRow("the guesser after the lockout")
        << true << guesser << QString("alice") << 301 << false;
    QTest::newRow("many accounts: the guesser")
        << false << guesser << QString("alice") << 1 << true;
    QTest::newRow("many accounts: the owner") << false << owner << QString("alice") << 1 << false;
}

void TestAuthThrottle::lockoutReachesOnlyTheGuesser() {
    QFETCH(bool, sameAccount);
    QFETCH(Ipv4, source);
    QFETCH(QString, asked);
    QFETCH(int, after);
    QFETCH(bool, refused);
    AuthThrottle throttle(limits());
    TimePoint now{};
    for (int i = 0; i < 5; ++i) {
        QVERIFY(!throttle.refuses(guesser, account, now));
        now += 10s;
        throttle.record(guesser, sameAccount ? account : "user" + std::to_string(i), false, now);
    }
    now += std::chrono::seconds(after);
    QCOMPARE(throttle.refuses(source, asked.toStdString(), now), refused);
}

// One account guessed from a hundred addresses: each refusal is slowed a little more, up to
// the account's small ceiling, and the account is never refused outright.
void TestAuthThrottle::guessingFromManyAddressesOnlySlowsTheAccount() {
    AuthThrottle throttle(limits());
    TimePoint now{};
    Duration last{};
    for (Ipv4 source = 1; source <= 100; ++source) {
        now += 1s;
        QVERIFY(!throttle.refuses(0x0B000000 + source, account, now));
        last = throttle.record(0x0B000000 + source, account, false, now);
        QVERIFY(last <= 2s);
    }
    QCOMPARE(last, Duration(2s));
    QVERIFY(!throttle.refuses(owner, account, now));
    QCOMPARE(throttle.record(owner, account, true, now), Duration::zero());
}

// A guesser with an account of its own gains nothing by signing in between guesses.
void TestAuthThrottle::aSuccessForgivesOnlyItsOwnAccount() {
    AuthThrottle throttle(limits());
    TimePoint now{};
    throttle.record(guesser, account, false, now);
    throttle.record(guesser, account, false, now);
    throttle.record(guesser, "mallory", true, now);
    QCOMPARE(throttle.record(guesser, "carol", false, now), Duration(4s));
}

void TestAuthThrottle::failuresAreForgottenAndTablesStayBounded() {
    AuthThrottleLimits l = limits();
    l.maxEntries = 16;
    AuthThrottle throttle(l);
    TimePoint now{};
    for (Ipv4 source = 1; source <= 1000; ++source)
        throttle.record(source, "user" + std::to_string(source), false, now);
    QVERIFY(throttle.entries() <= 3 * l.maxEntries);
    // Long after, a failure counts as a first one again.
    throttle.record(guesser, account, false, now);
    throttle.record(guesser, account, false, now);
    now += 16min;
    QCOMPARE(throttle.record(guesser, account, false, now), Duration(1s));
}

QTEST_GUILESS_MAIN(TestAuthThrottle)
#include "tst_auth_throttle.moc"
