// The closer that takes the closing of TUN interfaces off the dial engine's thread: every
// descriptor handed over is closed, on the closer's own thread, each close is reported, and
// destroying the closer closes whatever it still holds.

#include "tunnel/io/descriptor_closer.h"

#include <QTest>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vantor::tunnel;

namespace {

constexpr int Generous = 5000; // ms

// A pipe whose write end goes to the closer; its read end tells when it was closed.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
    // The writer is gone once the read end hangs up (or reads end of file).
    bool writerClosed(int waitMs) const {
        pollfd poller{read.get(), POLLIN, 0};
        if (::poll(&poller, 1, waitMs) != 1)
            return false;
        char byte = 0;
        return (poller.revents & POLLHUP) != 0 || ::read(read.get(), &byte, 1) == 0;
    }
};

} // namespace

class TestDescriptorCloser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void closesEachDescriptorOffTheCallersThread_data();
    void closesEachDescriptorOffTheCallersThread();
    void destroyingTheCloserClosesWhatItHolds();
};

void TestDescriptorCloser::closesEachDescriptorOffTheCallersThread_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("one") << 1;
    QTest::newRow("many") << 50;
}

void TestDescriptorCloser::closesEachDescriptorOffTheCallersThread() {
    QFETCH(int, count);
    std::atomic<int> closed{0};
    std::mutex threadsLock;
    std::vector<std::thread::id> threads;
    DescriptorCloser closer([&] {
        {
            std::lock_guard lock(threadsLock);
            threads.push_back(std::this_thread::get_id());
        }
        ++closed;
    });
    std::vector<Pipe> pipes(static_cast<std::size_t>(count));
    for (Pipe& pipe : pipes) {
        QVERIFY(pipe.open());
        closer.close(std::move(pipe.write));
        QVERIFY(!pipe.write.valid());
    }
    for (const Pipe& pipe : pipes)
        QVERIFY(pipe.writerClosed(Generous));
    QVERIFY(QTest::qWaitFor([&] { return closed.load() == count; }, Generous));
    std::lock_guard lock(threadsLock);
    for (const std::thread::id thread : threads)
        QVERIFY(thread != std::this_thread::get_id());
}

void TestDescriptorCloser::destroyingTheCloserClosesWhatItHolds() {
    std::atomic<int> closed{0};
    std::vector<Pipe> pipes(200);
    {
        DescriptorCloser closer([&] { ++closed; });
        for (Pipe& pipe : pipes) {
            QVERIFY(pipe.open());
            closer.close(std::move(pipe.write));
        }
    }
    // Nothing waited for: the destructor itself saw every one closed and reported.
    QCOMPARE(closed.load(), 200);
    for (const Pipe& pipe : pipes)
        QVERIFY(pipe.writerClosed(0));
}

QTEST_GUILESS_MAIN(TestDescriptorCloser)
#include "tst_descriptor_closer.moc"
