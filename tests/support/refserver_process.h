#pragma once

// Starts the built vantor-refserver as a child process on a loopback address of its own, so that
// integration tests run in parallel on the service's fixed ports 8005 and 8006. It gets a fresh
// database with the demo seed, low PBKDF2 iterations (hashing stays real, tests stay quick) and
// the control API on a free port, line gateways on free ports; the settings are the client's
// (refServerConfig()).
//
// Needs REFSERVER_PATH defined to the server's executable.

#include "support/settings.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <memory>

// One HTTP exchange as the wire saw it.
struct HttpResult {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    bool ok() const { return error == QNetworkReply::NoError; }
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// A plain HTTP request with a transfer time-out, waited for in a local event loop.
inline HttpResult httpExchange(const QByteArray& verb, const QUrl& url, const QByteArray& body = {},
                               const HttpHeaders& headers = {}, int timeoutMs = 10000) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    HttpResult result;
    result.error = reply->error();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    reply->deleteLater();
    return result;
}

// The settings file for the server: $VANTOR_CONFIG, else the client's own search order.
inline QString refServerConfig() {
    const QString named = qEnvironmentVariable("VANTOR_CONFIG");
    return named.isEmpty() ? vantor::findSettingsFile({}) : named;
}

class RefServerProcess {
public:
    // `extraArguments` are added to the command line (for example --scenario FILE).
    explicit RefServerProcess(QStringList extraArguments = {})
        : m_extraArguments(std::move(extraArguments)) {}

    ~RefServerProcess() { stop(); }
    RefServerProcess(const RefServerProcess&) = delete;
    RefServerProcess& operator=(const RefServerProcess&) = delete;

    // Starts the server and waits for its "ready" line. Another loopback address is tried when
    // the chosen one is taken.
    bool start() {
        for (int attempt = 0; attempt < 4; ++attempt) {
            m_address = nextAddress();
            if (startOn(m_address))
                return true;
            if (!m_output.contains("cannot listen"))
                return false;
        }
        return false;
    }

    // The exit code after a SIGTERM, or -1 when the process did not end by itself.
    int stop() {
        if (!m_process)
            return -1;
        m_process->terminate();
        int code = -1;
        if (m_process->waitForFinished(10000) && m_process->exitStatus() == QProcess::NormalExit) {
            code = m_process->exitCode();
        } else {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
        return code;
    }

    QString address() const { return m_address; }
    QString node() const { return m_address + QStringLiteral(":8006"); }
    QString systemNode() const { return m_address + QStringLiteral(":8005"); }
    QString databasePath() const { return m_directory.filePath(QStringLiteral("refserver.db")); }
    QString logPath() const { return m_directory.filePath(QStringLiteral("requests.jsonl")); }
    // What the process wrote on stdout and stderr until it was ready (or ended).
    QByteArray output() const { return m_output; }

    QUrl url(const QString& pathAndQuery, int port = 8006) const {
        return QUrl(QStringLiteral("http://%1:%2%3").arg(m_address).arg(port).arg(pathAndQuery));
    }
    QUrl serviceUrl(const QString& script, int port = 8006) const {
        return url(QStringLiteral("/sysadmin/useradmin/") + script, port);
    }
    QUrl controlUrl(const QString& path = {}) const {
        return QUrl(QStringLiteral("http://%1%2").arg(m_control, path));
    }

    // A control request; the reply's JSON object. `status` receives the HTTP status.
    QJsonObject control(const QByteArray& verb, const QString& path, const QJsonObject& body = {},
                        int* status = nullptr) const {
        const QByteArray json = verb == "GET" || verb == "DELETE"
                                    ? QByteArray()
                                    : QJsonDocument(body).toJson(QJsonDocument::Compact);
        const HttpResult result =
            httpExchange(verb, controlUrl(path), json, {{"Content-Type", "application/json"}});
        if (status)
            *status = result.status;
        return QJsonDocument::fromJson(result.body).object();
    }

private:
    static QString nextAddress() {
        // 127.0.1.x holds the demo lines; stay above it.
        static int instance = 0;
        const qint64 seed = QCoreApplication::applicationPid() * 7 + 131 * instance++;
        return QStringLiteral("127.0.%1.%2").arg(2 + seed / 250 % 250).arg(1 + seed % 250);
    }

    bool startOn(const QString& address) {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{QStringLiteral("--config"), refServerConfig(), QStringLiteral("--db"),
                              databasePath(), QStringLiteral("--seed"), QStringLiteral("demo"),
                              QStringLiteral("--bind"), address, QStringLiteral("--control"),
                              address + QStringLiteral(":0"), QStringLiteral("--log"), logPath(),
                              QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000"),
                              // Line gateways on free ports: tests in the machine's namespace
                              // never hold its L2TP port (a later --gateway-port wins).
                              QStringLiteral("--gateway-port"), QStringLiteral("0")};
        arguments << m_extraArguments;
        m_output.clear();
        m_process->start(QStringLiteral(REFSERVER_PATH), arguments);
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            if (m_process->state() == QProcess::NotRunning) {
                m_output += m_process->readAll();
                break;
            }
            m_process->waitForReadyRead(100);
            m_output += m_process->readAll();
            for (const QByteArray& line : m_output.split('\n')) {
                if (line.startsWith("vantor-refserver: control "))
                    m_control = QString::fromLatin1(line.mid(26).trimmed());
            }
            if (m_output.contains("vantor-refserver: ready\n"))
                return true;
        }
        m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
        return false;
    }

    QStringList m_extraArguments;
    QTemporaryDir m_directory;
    std::unique_ptr<QProcess> m_process;
    QString m_address;
    QString m_control;
    QByteArray m_output;
};
