// The engine's loop when callbacks change what it watches in the middle of a wake-up: a
// descriptor unwatched, closed and its number handed to a new one must not receive the old
// one's event.

#include "tunnel/io/engine_loop.h"

#include <QTest>
#include <atomic>
#include <fcntl.h>
#include <future>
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

QTEST_GUILESS_MAIN(TestEngineLoop)
#include "tst_engine_loop.moc"
