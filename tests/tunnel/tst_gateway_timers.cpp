// The line gateway's tables for many calls, on a clock the test steps: the timer queue wakes
// each call at its own time however their deadlines interleave, a cancelled or superseded
// entry never wakes anybody, its memory stays bounded under endless rescheduling, and the
// address pool hands out the lowest free address and takes back only its own.

#include "tunnel/gateway/address_pool.h"
#include "tunnel/gateway/deadline_queue.h"

#include <QTest>
#include <map>
#include <random>
#include <set>

using namespace vantor::tunnel;
using namespace std::chrono_literals;

class TestGatewayTimers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyCallWakesAtItsOwnTime_data();
    void everyCallWakesAtItsOwnTime();
    void staleEntriesWakeNobody();
    void anEarlierDeadlineWinsAndALaterOneWakesEarlyOnce();
    void endlessReschedulingKeepsTheHeapSmall();
    void poolHandsOutTheLowestFreeAddress();
    void poolTakesBackOnlyItsOwnAddresses();
    void poolNeverHandsOutAWithheldAddress();
};

void TestGatewayTimers::everyCallWakesAtItsOwnTime_data() {
    QTest::addColumn<int>("calls");
    QTest::addColumn<int>("spreadMs"); // deadlines fall within this many ms
    QTest::addColumn<int>("stepMs");   // the clock moves by this much per wake-up
    QTest::newRow("one call") << 1 << 10 << 1;
    QTest::newRow("a thousand calls, many on the same ms") << 1000 << 200 << 1;
    QTest::newRow("a thousand calls, coarse wake-ups") << 1000 << 5000 << 37;
    QTest::newRow("ids wrapping the key range") << 4000 << 3000 << 5;
}

void TestGatewayTimers::everyCallWakesAtItsOwnTime() {
    QFETCH(int, calls);
    QFETCH(int, spreadMs);
    QFETCH(int, stepMs);
    std::mt19937 random(7);
    const TimePoint start{};
    DeadlineQueue<std::uint16_t> queue;
    std::map<std::uint16_t, TimePoint> due;
    for (int i = 0; i < calls; ++i) {
        const auto id = static_cast<std::uint16_t>(random());
        const TimePoint at = start + std::chrono::milliseconds(random() % spreadMs);
        // A call scheduled twice keeps the earlier time, as a call whose deadline moved later.
        const auto [where, fresh] = due.emplace(id, at);
        if (!fresh && at < where->second)
            where->second = at;
        queue.schedule(id, at);
    }
    std::set<std::uint16_t> woken;
    TimePoint previous = start - 1ms;
    for (TimePoint now = start; now <= start + std::chrono::milliseconds(spreadMs + stepMs);
         now += std::chrono::milliseconds(stepMs)) {
        if (const Deadline next = queue.next()) {
            // What the loop sleeps until: never a time past a call still waiting.
            QVERIFY(*next > previous);
        }
        while (const auto id = queue.popDue(now)) {
            QVERIFY2(due.contains(*id), "a key nobody scheduled");
            QVERIFY2(woken.insert(*id).second, "a call woken twice");
            // Woken at the first wake-up at or after its time, not before and not later.
            QVERIFY(due[*id] <= now);
            QVERIFY(due[*id] > previous);
        }
        previous = now;
    }
    QCOMPARE(woken.size(), due.size());
    QVERIFY(!queue.next());
    QCOMPARE(queue.scheduled(), std::size_t(0));
}

void TestGatewayTimers::staleEntriesWakeNobody() {
    const TimePoint start{};
    DeadlineQueue<std::uint16_t> queue;
    // Call 1 closes before its time; call 2 closes and its id comes back for a new call with a
    // later deadline; call 3 is left alone.
    queue.schedule(1, start + 10ms);
    queue.schedule(2, start + 20ms);
    queue.schedule(3, start + 30ms);
    queue.cancel(1);
    queue.cancel(2);
    queue.schedule(2, start + 40ms);
    QCOMPARE(queue.next(), Deadline(start + 30ms));
    QVERIFY(!queue.popDue(start + 29ms));
    QCOMPARE(queue.popDue(start + 30ms), std::optional<std::uint16_t>(3));
    QVERIFY(!queue.popDue(start + 39ms));
    QCOMPARE(queue.popDue(start + 40ms), std::optional<std::uint16_t>(2));
    QVERIFY(!queue.popDue(start + 1h));
    QVERIFY(!queue.next());
    // A call with nothing to wait for gets no entry.
    queue.schedule(4, std::nullopt);
    QVERIFY(!queue.next());
}

void TestGatewayTimers::anEarlierDeadlineWinsAndALaterOneWakesEarlyOnce() {
    const TimePoint start{};
    DeadlineQueue<std::uint16_t> queue;
    queue.schedule(5, start + 100ms);
    queue.schedule(5, start + 10ms); // a retransmission now due sooner
    QCOMPARE(queue.popDue(start + 10ms), std::optional<std::uint16_t>(5));
    // Its superseded entry at 100 ms does nothing.
    QVERIFY(!queue.popDue(start + 200ms));

    // Pushed back (a keepalive the peer's packet restarted): the earlier entry stays, wakes the
    // call once, and the call, scheduled again for its real time, is woken then.
    queue.schedule(6, start + 300ms);
    queue.schedule(6, start + 900ms);
    QCOMPARE(queue.popDue(start + 300ms), std::optional<std::uint16_t>(6));
    queue.schedule(6, start + 900ms);
    QVERIFY(!queue.popDue(start + 899ms));
    QCOMPARE(queue.popDue(start + 900ms), std::optional<std::uint16_t>(6));
    QVERIFY(!queue.next());
}

void TestGatewayTimers::endlessReschedulingKeepsTheHeapSmall() {
    const TimePoint start = TimePoint{} + 24h;
    DeadlineQueue<std::uint16_t> queue;
    for (std::uint16_t id = 0; id < 100; ++id)
        queue.schedule(id, start + 1h);
    // Every call's deadline moves sooner again and again, as retransmissions would: each move
    // leaves a stale entry behind.
    std::size_t most = 0;
    for (int round = 1; round <= 1000; ++round) {
        for (std::uint16_t id = 0; id < 100; ++id)
            queue.schedule(id, start + 1h - std::chrono::milliseconds(round));
        most = std::max(most, queue.entries());
    }
    QCOMPARE(queue.scheduled(), std::size_t(100));
    QVERIFY2(most <= 2 * 100 + 64 + 1, qPrintable(QString::number(most)));
    // Each call is still woken once, at its latest time.
    int woken = 0;
    while (queue.popDue(start + 1h - 1000ms))
        ++woken;
    QCOMPARE(woken, 100);
    QVERIFY(!queue.popDue(start + 2h));
}

void TestGatewayTimers::poolHandsOutTheLowestFreeAddress() {
    AddressPool pool(0x0A000010, 4);
    QCOMPARE(pool.take(), std::optional<Ipv4>(0x0A000010));
    QCOMPARE(pool.take(), std::optional<Ipv4>(0x0A000011));
    QCOMPARE(pool.take(), std::optional<Ipv4>(0x0A000012));
    pool.release(0x0A000011);
    pool.release(0x0A000010);
    QCOMPARE(pool.used(), 1);
    QCOMPARE(pool.take(), std::optional<Ipv4>(0x0A000010));
    QCOMPARE(pool.take(), std::optional<Ipv4>(0x0A000011));
    QCOMPARE(pool.take(), std::optional<Ipv4>(0x0A000013));
    QCOMPARE(pool.take(), std::nullopt);
    QCOMPARE(pool.used(), 4);
    QVERIFY(pool.inUse(0x0A000013));
}

void TestGatewayTimers::poolTakesBackOnlyItsOwnAddresses() {
    AddressPool pool(0x0A000010, 2);
    QCOMPARE(pool.take(), std::optional<Ipv4>(0x0A000010));
    // Outside the pool, below and above it, and one never handed out: nothing changes.
    pool.release(0x0A00000F);
    pool.release(0x0A000012);
    pool.release(0x0A000011);
    QCOMPARE(pool.used(), 1);
    // Given back twice, it is still one free address, handed out once.
    pool.release(0x0A000010);
    pool.release(0x0A000010);
    QCOMPARE(pool.used(), 0);
    QCOMPARE(pool.take(), std::optional<Ipv4>(0x0A000010));
    QCOMPARE(pool.take(), std::optional<Ipv4>(0x0A000011));
    QCOMPARE(pool.take(), std::nullopt);
    // An empty pool has nothing to give.
    AddressPool none(0x0A000010, 0);
    QCOMPARE(none.take(), std::nullopt);
}

// A DNS server the gateway names inside its own pool must not become a caller's address, or that
// caller would shadow it for everyone.
void TestGatewayTimers::poolNeverHandsOutAWithheldAddress() {
    AddressPool pool(0x0A000010, 3);
    pool.withhold(0x0A000011);
    pool.withhold(0x0B000000); // outside the pool: nothing to withhold
    QCOMPARE(pool.take(), std::optional<Ipv4>(0x0A000010));
    QCOMPARE(pool.take(), std::optional<Ipv4>(0x0A000012));
    QCOMPARE(pool.take(), std::nullopt);
    pool.release(0x0A000011); // never handed out, so not taken back
    QCOMPARE(pool.take(), std::nullopt);
    pool.release(0x0A000010);
    QCOMPARE(pool.take(), std::optional<Ipv4>(0x0A000010));
}

QTEST_GUILESS_MAIN(TestGatewayTimers)
#include "tst_gateway_timers.moc"
