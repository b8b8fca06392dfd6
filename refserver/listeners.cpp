#include "listeners.h"

#include <chrono>
#include <httplib.h>
#include <sys/socket.h>

namespace vantor::refserver {

namespace {

// Protocol requests are small forms; anything larger is not a client of this service.
constexpr std::size_t maxPayload = 1 << 20;

} // namespace

bool StopSignal::sleepFor(int ms) {
    std::unique_lock lock(m_mutex);
    return !m_condition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_raised; });
}

void StopSignal::raise() {
    {
        std::lock_guard lock(m_mutex);
        m_raised = true;
    }
    m_condition.notify_all();
}

void listenExclusively(httplib::Server& server) {
    // One request per connection, as the client makes a fresh connection for each anyway: an
    // idle kept-alive connection would hold a stop back for the keep-alive time-out.
    server.set_keep_alive_max_count(1);
    server.set_socket_options([](socket_t socket) {
        // Still rebinds at once after a stop, past connections in TIME_WAIT.
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

QString listenerKey(const QString& address, int port) {
    const QString host = address.contains(u':') ? u'[' + address + u']' : address;
    return host + u':' + QString::number(port);
}

Listeners::Listeners(Handler handler) : m_handler(std::move(handler)) {}

Listeners::~Listeners() {
    stopAll();
}

void Listeners::addRole(const QString& role, const QString& address, int port) {
    std::lock_guard lock(m_mutex);
    Entry& entry = m_entries[listenerKey(address, port)];
    entry.address = address;
    entry.port = port;
    entry.roles.append(role);
}

QString Listeners::startLocked(const QString& key, Entry& entry) {
    if (entry.server)
        return {};
    auto server = std::make_unique<httplib::Server>();
    auto stop = std::make_shared<StopSignal>();
    server->set_payload_max_length(maxPayload);
    listenExclusively(*server);
    const httplib::Server::Handler handler = [this, key, stop, address = entry.address,
                                              port = entry.port](const httplib::Request& request,
                                                                 httplib::Response& response) {
        Context context{key, address, port, *stop};
        m_handler(context, request, response);
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    if (!server->bind_to_port(entry.address.toStdString(), entry.port))
        return QStringLiteral("cannot listen on %1").arg(key);
    httplib::Server* raw = server.get();
    entry.thread = std::make_unique<std::thread>([raw] { raw->listen_after_bind(); });
    // stop() is only heard once the accept loop runs; wait for it so a stop cannot be lost.
    for (int i = 0; i < 500 && !raw->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    entry.server = std::move(server);
    entry.stop = std::move(stop);
    return {};
}

void Listeners::stopLocked(Entry& entry) {
    if (!entry.server)
        return;
    entry.stop->raise();
    entry.server->stop();
    entry.thread->join();
    entry.thread.reset();
    entry.server.reset();
    entry.stop.reset();
}

QString Listeners::start(const QString& key) {
    std::lock_guard lock(m_mutex);
    const auto entry = m_entries.find(key);
    if (entry == m_entries.end())
        return QStringLiteral("no listener %1").arg(key);
    return startLocked(key, entry->second);
}

QString Listeners::stop(const QString& key) {
    std::lock_guard lock(m_mutex);
    const auto entry = m_entries.find(key);
    if (entry == m_entries.end())
        return QStringLiteral("no listener %1").arg(key);
    stopLocked(entry->second);
    return {};
}

QString Listeners::startAll() {
    std::lock_guard lock(m_mutex);
    for (auto& [key, entry] : m_entries) {
        const QString error = startLocked(key, entry);
        if (!error.isEmpty())
            return error;
    }
    return {};
}

void Listeners::stopAll() {
    std::lock_guard lock(m_mutex);
    for (auto& [key, entry] : m_entries)
        stopLocked(entry);
}

std::optional<QString> Listeners::resolve(const QString& nameOrKey) const {
    std::lock_guard lock(m_mutex);
    if (m_entries.count(nameOrKey))
        return nameOrKey;
    for (const auto& [key, entry] : m_entries) {
        if (entry.roles.contains(nameOrKey))
            return key;
    }
    return std::nullopt;
}

std::vector<Listeners::Info> Listeners::list() const {
    std::lock_guard lock(m_mutex);
    std::vector<Info> result;
    for (const auto& [key, entry] : m_entries)
        result.push_back(
            Info{key, entry.address, entry.port, entry.roles, entry.server != nullptr});
    return result;
}

} // namespace vantor::refserver
