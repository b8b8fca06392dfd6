#include "control_api.h"

#include "listeners.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <chrono>
#include <httplib.h>

namespace vantor::refserver {

namespace {

void answer(httplib::Response& response, int status, const QJsonObject& body) {
    response.status = status;
    response.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                         "application/json");
}

void answer(httplib::Response& response, const AdminResult& result) {
    if (result.ok())
        answer(response, 200, result.value);
    else
        answer(response, 400, QJsonObject{{QStringLiteral("error"), result.error}});
}

// The request body as a JSON object; an empty body is an empty object.
std::optional<QJsonObject> requestObject(const httplib::Request& request,
                                         httplib::Response& response) {
    if (request.body.empty())
        return QJsonObject{};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(request.body.data(), static_cast<qsizetype>(request.body.size())), &error);
    if (!document.isObject()) {
        answer(response, 400,
               QJsonObject{{QStringLiteral("error"),
                            error.error != QJsonParseError::NoError
                                ? QStringLiteral("bad JSON: %1").arg(error.errorString())
                                : QStringLiteral("the body must be a JSON object")}});
        return std::nullopt;
    }
    return document.object();
}

using AdminCall = AdminResult (Admin::*)(const QJsonObject&);

} // namespace

bool isLoopbackAddress(const QString& address) {
    const QHostAddress host(address);
    return !host.isNull() && host.isLoopback();
}

bool splitAddressPort(const QString& text, QString* address, int* port) {
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const int number = text.mid(colon + 1).toInt(&ok);
    if (!ok || number < 0 || number > 65535 || host.isEmpty())
        return false;
    *address = host;
    *port = number;
    return true;
}

ControlApi::ControlApi(Admin& admin, RequestLog& log) : m_admin(admin), m_log(log) {}

ControlApi::~ControlApi() {
    stop();
}

QString ControlApi::start(const QString& address, int port) {
    if (!isLoopbackAddress(address))
        return QStringLiteral("the control address must be a loopback address, not \"%1\"")
            .arg(address);
    m_server = std::make_unique<httplib::Server>();
    httplib::Server& server = *m_server;
    listenExclusively(server);
    server.Get("/state", [this](const httplib::Request&, httplib::Response& response) {
        answer(response, 200, m_admin.state());
    });
    const std::pair<const char*, AdminCall> posts[] = {{"/network", &Admin::setNetwork},
                                                       {"/settings", &Admin::setSettings},
                                                       {"/listeners", &Admin::setListener},
                                                       {"/faults", &Admin::addFault},
                                                       {"/accounts", &Admin::addAccount},
                                                       {"/cards", &Admin::addCard},
                                                       {"/lines", &Admin::addLine},
                                                       {"/scenario", &Admin::applyScenario},
                                                       {"/gateway", &Admin::setGatewayFaults},
                                                       {"/gateway/drop", &Admin::dropGatewayLinks}};
    for (const auto& [path, call] : posts) {
        server.Post(path, [this, call = call](const httplib::Request& request,
                                              httplib::Response& response) {
            if (const auto object = requestObject(request, response))
                answer(response, (m_admin.*call)(*object));
        });
    }
    server.Get("/gateway", [this](const httplib::Request&, httplib::Response& response) {
        answer(response, 200, m_admin.gatewayState());
    });
    server.Get("/faults", [this](const httplib::Request&, httplib::Response& response) {
        answer(response, 200,
               QJsonObject{{QStringLiteral("faults"), m_admin.state().value("faults")}});
    });
    server.Delete("/faults", [this](const httplib::Request&, httplib::Response& response) {
        m_admin.clearFaults();
        answer(response, 200, {});
    });
    server.Delete(R"(/faults/(\d+))", [this](const httplib::Request& request,
                                             httplib::Response& response) {
        answer(response, m_admin.removeFault(QString::fromStdString(request.matches[1]).toInt()));
    });
    server.Get("/log", [this](const httplib::Request&, httplib::Response& response) {
        answer(response, 200, QJsonObject{{QStringLiteral("entries"), m_log.entries()}});
    });
    server.Delete("/log", [this](const httplib::Request&, httplib::Response& response) {
        m_log.clear();
        answer(response, 200, {});
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.status == 404)
            answer(
                response, 404,
                QJsonObject{{QStringLiteral("error"), QStringLiteral("no such control request")}});
    });

    const std::string host8 = address.toStdString();
    m_port =
        port == 0 ? server.bind_to_any_port(host8) : (server.bind_to_port(host8, port) ? port : -1);
    if (m_port <= 0) {
        m_server.reset();
        return QStringLiteral("cannot listen for control on %1:%2").arg(address).arg(port);
    }
    m_thread = std::make_unique<std::thread>([&server] { server.listen_after_bind(); });
    for (int i = 0; i < 500 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return {};
}

void ControlApi::stop() {
    if (!m_server)
        return;
    m_server->stop();
    m_thread->join();
    m_thread.reset();
    m_server.reset();
}

} // namespace vantor::refserver
