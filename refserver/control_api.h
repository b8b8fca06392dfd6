#pragma once

#include "admin.h"
#include "request_log.h"

#include <QString>
#include <memory>
#include <thread>

namespace httplib {
class Server;
}

namespace vantor::refserver {

// The JSON-over-HTTP control of a running service, for tests. Loopback addresses only.
//
//   GET    /state                       listeners, announcement, settings, faults
//   POST   /network   {...}             what the network check announces
//   POST   /settings  {...}             registration, free test days, live-connection window
//   POST   /listeners {"listener", "running"}   refuse connections / listen again
//   GET    /faults, POST /faults {...} -> {"id"}, DELETE /faults, DELETE /faults/<id>
//   POST   /accounts, /cards, /lines    add data
//   POST   /scenario  {...}             several of the above at once
//   GET    /gateway, POST /gateway {"line", faults...}, POST /gateway/drop {"line"}
//                                       the line gateways: state, faults, drop the links
//   GET    /log -> {"entries": [...]}, DELETE /log
//
// Errors answer 400 (404 for an unknown request) with {"error": "..."}.
class ControlApi {
public:
    ControlApi(Admin& admin, RequestLog& log);
    ~ControlApi();
    ControlApi(const ControlApi&) = delete;
    ControlApi& operator=(const ControlApi&) = delete;

    // `address` must be a loopback address; port 0 takes a free port. Empty on success.
    QString start(const QString& address, int port);
    void stop();
    int port() const { return m_port; }

private:
    Admin& m_admin;
    RequestLog& m_log;
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<std::thread> m_thread;
    int m_port = 0;
};

// Whether the text is a literal loopback address (127.0.0.0/8, ::1).
bool isLoopbackAddress(const QString& address);

// "address:port" (IPv6 in brackets) to its parts; false when it is not of that form.
bool splitAddressPort(const QString& text, QString* address, int* port);

} // namespace vantor::refserver
