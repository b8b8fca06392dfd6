#pragma once

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace httplib {
struct Request;
struct Response;
class Server;
} // namespace httplib

namespace vantor::refserver {

// Lets a handler wait while its listener may be stopped meanwhile.
class StopSignal {
public:
    // Waits `ms` milliseconds; false when the listener stopped first.
    bool sleepFor(int ms);
    void raise();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_raised = false;
};

// The protocol listeners, one per distinct address and port, each an HTTP server on its own
// threads. A stopped listener refuses connections until it is started again.
class Listeners {
public:
    struct Context {
        QString key; // "address:port"
        QString address;
        int port = 0;
        StopSignal& stop;
    };
    using Handler = std::function<void(Context&, const httplib::Request&, httplib::Response&)>;

    struct Info {
        QString key;
        QString address;
        int port = 0;
        QStringList roles;
        bool running = false;
    };

    explicit Listeners(Handler handler);
    ~Listeners();
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    // Registers a role on address:port; roles sharing one address and port share its listener.
    void addRole(const QString& role, const QString& address, int port);

    // Empty on success, else why not.
    QString start(const QString& key);
    QString stop(const QString& key);
    QString startAll();
    void stopAll();

    // "address:port", or a role name ("check", "system", ...), to the listener's key.
    std::optional<QString> resolve(const QString& nameOrKey) const;
    std::vector<Info> list() const;

private:
    struct Entry {
        QString address;
        int port = 0;
        QStringList roles;
        std::unique_ptr<httplib::Server> server;
        std::shared_ptr<StopSignal> stop;
        std::unique_ptr<std::thread> thread;
    };
    QString startLocked(const QString& key, Entry& entry);
    void stopLocked(Entry& entry);

    Handler m_handler;
    mutable std::mutex m_mutex;
    std::map<QString, Entry> m_entries;
};

// Makes the server's listening socket its own (httplib's default SO_REUSEPORT would let a second
// process bind the same address and port and silently take part of its connections), and
// serves one request per connection, so that a stop never waits for idle connections.
void listenExclusively(httplib::Server& server);

// "address:port" with brackets around an IPv6 address, "[::1]:8006".
QString listenerKey(const QString& address, int port);

} // namespace vantor::refserver
