// How long the user-interface thread stalls while the account windows post to a slow service:
// a 10 ms heartbeat timer runs while each window submits to a reference service that answers
// every account post after 1.5 s. The longest gap between two heartbeats, less the 10 ms period,
// is the longest stall; the target is no stall over 50 ms. A run without posts gives the floor.
//
// Usage: bench/run_account_windows_bench.sh [BUILD_DIR] [rounds]
#include "platform/linux/text/iconv_ansi_codec.h"
#include "platform/linux/text/opencc_traditional.h"
#include "service/service_requests.h"
#include "support/language.h"
#include "support/recording_message_boxes.h"
#include "support/refserver_process.h"
#include "windows/password_window.h"
#include "windows/registration_window.h"
#include "windows/top_up_window.h"
#include "windows/url_opener.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

using namespace vantor;

namespace {

// The period is also what gets subtracted from each gap, so a beat that arrives on time counts as
// a stall of 0.
constexpr int HeartbeatMs = 10;
// Both the delay set on the service and the length of each idle wait, which keeps the floor
// comparable with the posts.
constexpr int ServiceDelayMs = 1500;

// Refuses each address, so the bench never starts a browser.
class NoOpener : public UrlOpener {
public:
    bool open(const QString&) override { return false; }
};

// The longest gap between two heartbeats while it lives.
class Heartbeat {
public:
    // The timeout is delivered only when this thread processes events, so a blocked thread shows
    // up as a late beat. Both members start here, so the first gap runs from construction.
    Heartbeat() {
        // Qt's default coarse timers may drift by a few percent, which would blur the gaps being
        // measured.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(HeartbeatMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // restart() returns the time since the previous beat and zeroes the clock in one step,
            // so consecutive gaps neither overlap nor leave time out.
            m_longest = std::max(m_longest, m_clock.restart());
            ++m_beats;
        });
        m_clock.start();
        m_timer.start();
    }
    // The gap still open counts too. If a click blocks for 1500 ms, no beat is delivered and
    // m_longest stays 0, but the clock reads 1500, giving a stall of 1490 ms.
    qint64 longestGapMs() const { return std::max(m_longest, m_clock.elapsed()); }
    int beats() const { return m_beats; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
    int m_beats = 0;
};

void fill(QLineEdit* edit, const char* text) {
    edit->setText(QString::fromLatin1(text));
}

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin on construction; no display
    // is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that is not a number reads as 0 and becomes 1 round.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    RefServerProcess server;
    if (!server.start()) {
        std::fprintf(stderr, "the reference service did not start:\n%s\n",
                     server.output().constData());
        return 1;
    }
    for (const char* script :
         {"user_self_new_saveqz06.php", "reckon_new_saveqz06.php", "mypass_saveqz06.php"})
        server.control("POST", QStringLiteral("/faults"),
                       {{QStringLiteral("path"),
                         QStringLiteral("/sysadmin/useradmin/") + QLatin1String(script)},
                        {QStringLiteral("delayMs"), ServiceDelayMs},
                        {QStringLiteral("body"), QStringLiteral("1")}});

    OpenccTraditional converter;
    Language language(converter);
    const QString title = QStringLiteral("Vantor v6.0");
    IconvAnsiCodec codec(QStringLiteral("GBK"));
    const QString a = server.address();
    // All five hosts are the reference service, whichever one a request picks.
    ServiceRequests service(ServiceHosts{a, a, a, a, a}, language, codec);
    RecordingMessageBoxes messages;
    NoOpener opener;
    const AccountWindowContext context{language, title, messages, service, opener, QString()};

    // The floor: the heartbeat alone, as many times and as long as the posts.
    qint64 floorMs = 0;
    // Three waits per round match the three windows: 3 rounds make 9 waits of 1.5 s.
    for (int wait = 0; wait < 3 * rounds; ++wait) {
        Heartbeat beat;
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < ServiceDelayMs)
            app.processEvents(QEventLoop::WaitForMoreEvents, 50);
        floorMs = std::max(floorMs, beat.longestGapMs() - HeartbeatMs);
    }

    qint64 worstMs = 0;
    qint64 longestPostMs = 0;
    QList<qint64> stalls;
    int posts = 0;
    for (int round = 0; round < rounds; ++round) {
        // Windows are built anew each round, before the first heartbeat of the round, so building
        // them is not counted as a stall.
        TForm2 registration(context);
        fill(registration.UserID, "bench1");
        fill(registration.Upassword, "secret12");
        fill(registration.Upassword2, "secret12");
        fill(registration.User_QQ, "12345");
        TForm3 topUp(context);
        fill(topUp.UserID, "demo");
        fill(topUp.Upassword, "demo1234");
        fill(topUp.mycardid, "800000000000000001");
        fill(topUp.mycardpass, "card-pass-0001");
        TForm4 password(context);
        fill(password.UserID, "demo");
        fill(password.Upassword, "demo1234");
        fill(password.Upassword1, "newpass1");
        fill(password.Upassword2, "newpass1");
        for (AccountWindow* window :
             std::initializer_list<AccountWindow*>{&registration, &topUp, &password}) {
            window->show();
            Heartbeat beat;
            QElapsedTimer post;
            post.start();
            // click() runs the handler before returning, so beats arrive meanwhile only if the
            // handler itself lets events through. The elapsed time after it tells whether the
            // handler waited for the answer: about 1500 ms if so.
            window->sButton1()->click();
            longestPostMs = std::max(longestPostMs, post.elapsed());
            // Negative when the click returns before the first beat: after 2 ms this is -8. The
            // list keeps that value, while worstMs never drops below 0.
            const qint64 stallMs = beat.longestGapMs() - HeartbeatMs;
            worstMs = std::max(worstMs, stallMs);
            stalls << stallMs;
            ++posts;
        }
    }

    std::printf("account-window posts to a service answering after %d ms: %d posts, longest "
                "post %lld ms\n",
                ServiceDelayMs, posts, static_cast<long long>(longestPostMs));
    // In posting order: registration, top-up, password, then the next round.
    std::printf("stall of each post, ms:");
    for (const qint64 stall : stalls)
        std::printf(" %lld", static_cast<long long>(stall));
    std::printf("\n");
    // The verdict is only printed; the exit status is 0 even for a missed target.
    std::printf("longest UI-thread stall (%d ms heartbeat): %lld ms during posts, %lld ms idle "
                "floor; target <= 50 ms: %s\n",
                HeartbeatMs, static_cast<long long>(worstMs), static_cast<long long>(floorMs),
                worstMs <= 50 ? "met" : "MISSED");
    // Flushed first, so the figures are out even if stopping the service takes long.
    std::fflush(stdout);
    server.stop();
    return 0;
}
