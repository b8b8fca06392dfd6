#pragma once
// A stand-in for systemd-resolved on a system bus of the test's own.
//
// systemd-resolved cannot run on the machines the tests run on (systemd is not PID 1 there and
// no system bus runs), so a helper program (helper_resolved_dns.cpp) owns
// org.freedesktop.resolve1 on a dbus-daemon started here, serves the Manager methods with their
// real signatures and prints every call it gets, one line each. startBus() points
// DBUS_SYSTEM_BUS_ADDRESS at that bus, so this process and its children never ask the machine's.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace vantor::test {

class FakeResolved {
public:
    // `folder` holds the buses' sockets and configurations; `helper` is the stand-in's program.
    FakeResolved(QString folder, QString helper)
        : m_folder(std::move(folder)), m_helper(std::move(helper)) {}
    ~FakeResolved() { stop(); }
    FakeResolved(const FakeResolved&) = delete;
    FakeResolved& operator=(const FakeResolved&) = delete;

    // A bus started from now on also lets in `uid` (a broker that runs as a user of its own),
    // and polkit, as the package's rule makes it, lets it change DNS settings.
    void allowUser(uid_t uid) { m_users << QString::number(uid); }

    // A fresh bus (none of an earlier one's name owners can linger); empty, or what failed.
    QString startBus() {
        const QString folder = m_folder + QStringLiteral("/bus%1").arg(++m_buses);
        if (!QDir().mkpath(folder))
            return QStringLiteral("cannot make ") + folder;
        const QString configPath = folder + QStringLiteral("/bus.conf");
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly) ||
            config.write(busConfig(folder + QStringLiteral("/socket")).toUtf8()) < 0)
            return QStringLiteral("cannot write ") + configPath;
        config.close();
        m_daemon = std::make_unique<QProcess>();
        // Its standard error only matters when it fails to start; as root it also complains
        // there that it may not raise its descriptor limit.
        m_daemon->start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--config-file=") + configPath,
                         QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        while (!m_daemon->canReadLine())
            if (!m_daemon->waitForReadyRead(10000))
                return QStringLiteral("dbus-daemon printed no address: ") +
                       QString::fromLocal8Bit(m_daemon->readAllStandardError());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_daemon->readLine().trimmed());
        return {};
    }

    // The stand-in on the current bus, once it owns its name; empty, or what failed. With
    // `olderResolved` it has no SetLinkDefaultRoute, as before systemd 240.
    QString startFake(bool olderResolved = false) {
        m_fake = std::make_unique<QProcess>();
        m_fake->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments;
        if (olderResolved)
            arguments << QStringLiteral("--without-default-route");
        // What the package's polkit rule grants: those let in may change DNS settings.
        for (const QString& uid : m_users)
            arguments << QStringLiteral("--polkit-allows") << uid;
        m_fake->start(m_helper, arguments);
        if (!callsUntil(QStringLiteral("ready")).isEmpty())
            return QStringLiteral("the stand-in for resolved did not start (exit code %1)")
                .arg(m_fake->exitCode());
        return {};
    }

    // The lines the stand-in printed before `last`, once `last` has come. If it does not come
    // within `limitMs`, a line saying so ends the list, so that no expected list matches.
    QStringList callsUntil(const QString& last, int limitMs = 10000) {
        QStringList lines;
        for (;;) {
            while (!m_fake->canReadLine())
                if (!m_fake->waitForReadyRead(limitMs))
                    return lines << QStringLiteral("(\"%1\" never came)").arg(last);
            const QString line = QString::fromUtf8(m_fake->readLine()).trimmed();
            if (line == last)
                return lines;
            lines << line;
        }
    }

    void stop() {
        stopProcess(m_fake);
        stopProcess(m_daemon);
    }
    // Only the stand-in, as when resolved stops or restarts; the bus stays.
    void stopFake() { stopProcess(m_fake); }

private:
    // A system bus that only this test's user (and those let in) can use, on `socketPath`.
    QString busConfig(const QString& socketPath) const {
        const passwd* user = ::getpwuid(::getuid());
        const QString userName = user ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("*");
        return QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus "
                              "Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/"
                              "busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>system</type>\n"
                              "  <listen>unix:path=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow user=\"%2\"/>\n"
                              "%3"
                              "    <allow own=\"*\"/>\n"
                              "    <allow send_destination=\"*\"/>\n"
                              "    <allow receive_sender=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
            .arg(socketPath, userName, otherUsers());
    }

    QString otherUsers() const {
        QString lines;
        for (const QString& uid : m_users)
            lines += QStringLiteral("    <allow user=\"%1\"/>\n").arg(uid);
        return lines;
    }

    static void stopProcess(std::unique_ptr<QProcess>& process) {
        if (!process)
            return;
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished();
        }
        process.reset();
    }

    QString m_folder, m_helper;
    int m_buses = 0;
    QStringList m_users; // uids let in beside this test's own
    std::unique_ptr<QProcess> m_daemon, m_fake;
};

} // namespace vantor::test
