// The engine's loop when callbacks change what it watches in the middle of a wake-up: a
// descriptor unwatched, closed and its number handed to a new one must not receive the old
// one's event.

#include "tunnel/io/engine_loop.h"

#include <QTest>
#include <atomic>
#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <unistd.h>

using namespace vantor::tunnel;

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void close() {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
        read = write = -1;
    }
};

// Runs the task on the loop's thread and waits for it.
void onLoop(EngineLoop& loop, const std::function<void()>& task) {
    std::promise<void> done;
    loop.post([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

} // namespace

class TestEngineLoop : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reusedNumberGetsNoStaleEvent();
    void hangUpIsToldOnceAndDataIsNot();
};

void TestEngineLoop::reusedNumberGetsNoStaleEvent() {
    EngineLoop loop;
    QVERIFY(loop.start());
    Pipe first, second, replacement;
    QVERIFY(first.open());
    QVERIFY(second.open());
    // Both readable before the loop looks: their events come in the same wake-up.
    QCOMPARE(::write(first.write, "x", 1), ssize_t(1));
    QCOMPARE(::write(second.write, "x", 1), ssize_t(1));

    std::atomic<int> handled{0};
    std::atomic<int> replacementCalls{0};
    std::atomic<bool> swapped{false};
    // Whichever callback runs first drops the other pipe and gives its number to an empty one.
    auto handler = [&](Pipe& self, Pipe& other) {
        return [&] {
            char byte;
            [[maybe_unused]] const auto read = ::read(self.read, &byte, 1);
            ++handled;
            if (swapped.exchange(true))
                return;
            const int number = other.read;
            loop.unwatch(number);
            other.close();
            // The lowest free number is usually the one just closed; dup2 makes sure of it.
            if (!replacement.open())
                return;
            if (replacement.read != number) {
                if (::dup2(replacement.read, number) != number)
                    return;
                ::close(replacement.read);
                replacement.read = number;
            }
            loop.watch(number, [&] {
                char drained;
                [[maybe_unused]] const auto got = ::read(replacement.read, &drained, 1);
                ++replacementCalls;
            });
        };
    };
    onLoop(loop, [&] {
        loop.watch(first.read, handler(first, second));
        loop.watch(second.read, handler(second, first));
    });
    QVERIFY(QTest::qWaitFor([&] { return handled >= 1; }, 10000));
    QTest::qWait(300);
    QCOMPARE(handled.load(), 1);
    QCOMPARE(replacementCalls.load(),
             0); // the replacement is empty: any call came from the old event

    // The replacement is watched for real: data written to it arrives.
    QCOMPARE(::write(replacement.write, "y", 1), ssize_t(1));
    QVERIFY(QTest::qWaitFor([&] { return replacementCalls >= 1; }, 10000));
    onLoop(loop, [&] {
        loop.unwatch(first.read);
        loop.unwatch(replacement.read);
    });
    loop.stop();
    first.close();
    replacement.close();
}

// A stream socket watched for its other end closing: data waiting on it (a reply meant for
// another thread) wakes nothing; the close is told once.
void TestEngineLoop::hangUpIsToldOnceAndDataIsNot() {
    EngineLoop loop;
    QVERIFY(loop.start());
    int ends[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    std::atomic<int> hangUps{0};
    onLoop(loop, [&] { QVERIFY(loop.whenHungUp(ends[0], [&] { ++hangUps; })); });
    QCOMPARE(::write(ends[1], "reply", 5), ssize_t(5));
    // Data and the hang-up come in order: by the time this runs, the data was seen and ignored.
    onLoop(loop, [] {});
    QCOMPARE(hangUps.load(), 0);
    ::close(ends[1]);
    QVERIFY(QTest::qWaitFor([&] { return hangUps == 1; }, 10000));
    onLoop(loop, [] {});
    QCOMPARE(hangUps.load(), 1);
    char reply[5];
    QCOMPARE(::read(ends[0], reply, sizeof reply), ssize_t(5)); // still there for its reader
    onLoop(loop, [&] { loop.unwatch(ends[0]); });
    loop.stop();
    ::close(ends[0]);
}

QTEST_GUILESS_MAIN(TestEngineLoop)
#include "tst_engine_loop.moc"
