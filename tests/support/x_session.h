#pragma once

// A private X session for GUI tests that need a real X server: Xvfb on a free display (found
// with -displayfd), optionally the tray host trayer, and xdotool to press keys and click. Tests
// skip with the reason when a program is missing.

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

class XSession {
public:
    XSession() = default;
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    ~XSession() { stop(); }

    // Starts the X server; false with error() when it cannot run here.
    bool start() {
        for (const char* program : {"Xvfb", "xdotool"}) {
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
                return fail(QStringLiteral("%1 is not installed").arg(QLatin1String(program)));
        }
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
        QByteArray out;
        while (!out.contains('\n') && m_server.waitForReadyRead(20000))
            out += m_server.readAllStandardOutput();
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (!ok || !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
            stop();
            return fail(QStringLiteral("Xvfb did not start: ") +
                        QString::fromLocal8Bit(m_server.readAllStandardError()));
        }
        m_display = QStringLiteral(":%1").arg(number);
        return true;
    }

    // Starts trayer as the notification area at the bottom edge; false when it is missing or
    // ends at once.
    bool startTrayHost() {
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            return fail(QStringLiteral("trayer is not installed"));
        m_trayHost.setProcessEnvironment(environment());
        m_trayHost.setProcessChannelMode(QProcess::MergedChannels);
        m_trayHost.start(QStringLiteral("trayer"),
                         {QStringLiteral("--edge"), QStringLiteral("bottom"),
                          QStringLiteral("--align"), QStringLiteral("right"),
                          QStringLiteral("--widthtype"), QStringLiteral("request"),
                          QStringLiteral("--height"), QStringLiteral("24"),
                          QStringLiteral("--transparent"), QStringLiteral("false")});
        if (!m_trayHost.waitForStarted(10000))
            return fail(QStringLiteral("trayer did not start"));
        return true;
    }

    // Runs xdotool on this display; false with error() when it fails.
    bool xdotool(const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit ||
            tool.exitCode() != 0)
            return fail(QStringLiteral("xdotool %1: %2")
                            .arg(arguments.join(QLatin1Char(' ')),
                                 QString::fromLocal8Bit(tool.readAllStandardError())));
        return true;
    }

    void stop() {
        for (QProcess* process : {&m_trayHost, &m_server}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000))
                process->kill();
            process->waitForFinished();
        }
    }

    QString display() const { return m_display; }
    QString error() const { return m_error; }

private:
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        return env;
    }
    bool fail(const QString& why) {
        m_error = why;
        return false;
    }

    QProcess m_server;
    QProcess m_trayHost;
    QString m_display;
    QString m_error;
};
