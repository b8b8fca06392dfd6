#include "netd/resolved_dns.h"

#include "tunnel/base/ipv4_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

namespace vantor::netd {

namespace {

const char* const BusName = "org.freedesktop.DBus";
const char* const BusPath = "/org/freedesktop/DBus";
const char* const ResolveName = "org.freedesktop.resolve1";
const char* const ResolvePath = "/org/freedesktop/resolve1";
const char* const ResolveManager = "org.freedesktop.resolve1.Manager";

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

struct BusClose {
    // No flush: every call waits for its reply, so nothing is left queued, and a flush to a peer
    // that stopped reading would block.
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusClose>;

// An sd_bus_error that frees its texts.
class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;

    sd_bus_error* get() { return &error_; }

    // "name: message" of an error the call set, else the text of the errno.
    std::string describe(int negativeErrno) const {
        if (sd_bus_error_is_set(&error_) <= 0)
            return std::strerror(-negativeErrno);
        std::string text = error_.name;
        text += ": ";
        text += error_.message ? error_.message : std::strerror(-negativeErrno);
        return text;
    }

private:
    sd_bus_error error_{};
};

std::string errnoText(const char* what, int negativeErrno) {
    return std::string(what) + ": " + std::strerror(-negativeErrno);
}

std::uint64_t microseconds(std::chrono::milliseconds duration) {
    const auto count = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    // 0 would mean sd-bus's own default of 25 seconds.
    return count > 0 ? static_cast<std::uint64_t>(count) : 1;
}

// sd_bus_open_system has already sent the Hello with sd-bus's default timeout of 25 seconds; the
// connection is driven here until it runs, under this object's timeout instead.
int waitUntilRunning(sd_bus* bus, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int r = sd_bus_is_ready(bus);
        if (r != 0)
            return r;
        if (sd_bus_is_open(bus) <= 0)
            return -ENOTCONN;
        r = sd_bus_process(bus, nullptr);
        if (r < 0)
            return r;
        if (r > 0)
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return -ETIMEDOUT;
        r = sd_bus_wait(bus, microseconds(left));
        if (r < 0 && r != -EINTR)
            return r;
    }
}

// A unicast destination a query can be sent to: not 0.0.0.0/8 ("this network"), not multicast
// (224.0.0.0/4), not the reserved 240.0.0.0/4 that holds the limited broadcast.
bool usableServer(std::uint32_t address) {
    const std::uint32_t first = address >> 24;
    return first != 0 && first < 224;
}

int appendServers(sd_bus_message* message, int interfaceIndex,
                  const std::vector<std::uint32_t>& servers) {
    int r = sd_bus_message_append(message, "i", interfaceIndex);
    if (r >= 0)
        r = sd_bus_message_open_container(message, 'a', "(iay)");
    for (const std::uint32_t server : servers) {
        // resolved takes the address bytes in network order.
        const std::uint8_t bytes[4] = {
            static_cast<std::uint8_t>(server >> 24), static_cast<std::uint8_t>(server >> 16),
            static_cast<std::uint8_t>(server >> 8), static_cast<std::uint8_t>(server)};
        if (r >= 0)
            r = sd_bus_message_open_container(message, 'r', "iay");
        if (r >= 0)
            r = sd_bus_message_append(message, "i", AF_INET);
        if (r >= 0)
            r = sd_bus_message_append_array(message, 'y', bytes, sizeof bytes);
        if (r >= 0)
            r = sd_bus_message_close_container(message);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(message);
    return r;
}

int appendSavedServers(sd_bus_message* message, int interfaceIndex,
                       const std::vector<ResolvedDns::LinkDns::Server>& servers) {
    int r = sd_bus_message_append(message, "i", interfaceIndex);
    if (r >= 0)
        r = sd_bus_message_open_container(message, 'a', "(iay)");
    for (const auto& server : servers) {
        if (r >= 0)
            r = sd_bus_message_open_container(message, 'r', "iay");
        if (r >= 0)
            r = sd_bus_message_append(message, "i", server.family);
        if (r >= 0)
            r = sd_bus_message_append_array(message, 'y', server.address.data(),
                                            server.address.size());
        if (r >= 0)
            r = sd_bus_message_close_container(message);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(message);
    return r;
}

// Reads a variant of a(iay) (a link's DNS property) into `servers`.
int readServers(sd_bus_message* reply, std::vector<ResolvedDns::LinkDns::Server>& servers) {
    int r = sd_bus_message_enter_container(reply, 'v', "a(iay)");
    if (r >= 0)
        r = sd_bus_message_enter_container(reply, 'a', "(iay)");
    while (r >= 0 && (r = sd_bus_message_enter_container(reply, 'r', "iay")) > 0) {
        ResolvedDns::LinkDns::Server server;
        const void* data = nullptr;
        size_t size = 0;
        r = sd_bus_message_read(reply, "i", &server.family);
        if (r >= 0)
            r = sd_bus_message_read_array(reply, 'y', &data, &size);
        if (r >= 0)
            r = sd_bus_message_exit_container(reply);
        if (r < 0)
            break;
        const bool known =
            (server.family == AF_INET && size == 4) || (server.family == AF_INET6 && size == 16);
        if (!known)
            return -EBADMSG;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        server.address.assign(bytes, bytes + size);
        servers.push_back(std::move(server));
    }
    return r;
}

// Reads a variant of a(sb) (a link's Domains property) into `domains`.
int readDomains(sd_bus_message* reply, std::vector<ResolvedDns::LinkDns::Domain>& domains) {
    int r = sd_bus_message_enter_container(reply, 'v', "a(sb)");
    if (r >= 0)
        r = sd_bus_message_enter_container(reply, 'a', "(sb)");
    const char* name = nullptr;
    int routeOnly = 0;
    while (r >= 0 && (r = sd_bus_message_read(reply, "(sb)", &name, &routeOnly)) > 0)
        domains.push_back({name, routeOnly != 0});
    return r;
}

} // namespace

ResolvedDns::ResolvedDns(std::chrono::milliseconds callTimeout) : timeout_(callTimeout) {}

ResolvedDns::~ResolvedDns() {
    disconnect();
}

bool ResolvedDns::available() {
    sd_bus_message* raw = nullptr;
    const std::string failure = call(
        BusName, BusPath, BusName, "NameHasOwner",
        [](sd_bus_message* message) { return sd_bus_message_append(message, "s", ResolveName); },
        &raw);
    const MessagePtr reply(raw);
    int owned = 0;
    if (!failure.empty() || sd_bus_message_read(reply.get(), "b", &owned) < 0 || !owned)
        return false;
    return resolverSharesOurLinks();
}

bool ResolvedDns::resolverSharesOurLinks() {
    // Link indexes mean something only within one network namespace: a resolved in another one
    // (this process in a namespace of its own, resolved on the host) would take ours for its own
    // links. Its process is asked for; when that cannot be known, it is taken to be ours.
    sd_bus_creds* raw = nullptr;
    if (sd_bus_get_name_creds(bus_, ResolveName, SD_BUS_CREDS_PID, &raw) < 0)
        return true;
    pid_t pid = 0;
    const int r = sd_bus_creds_get_pid(raw, &pid);
    sd_bus_creds_unref(raw);
    struct stat theirs {};
    struct stat ours {};
    if (r < 0 || pid <= 0 ||
        ::stat(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), &theirs) != 0 ||
        ::stat("/proc/self/ns/net", &ours) != 0)
        return true;
    return theirs.st_ino == ours.st_ino && theirs.st_dev == ours.st_dev;
}

std::string ResolvedDns::setLinkDns(int interfaceIndex, const std::vector<std::uint32_t>& servers,
                                    bool routeAllNames) {
    if (interfaceIndex <= 0)
        return "not a link index: " + std::to_string(interfaceIndex);
    if (servers.empty())
        return "no DNS server given";
    if (servers.size() > MaxServers)
        return std::to_string(servers.size()) + " DNS servers, more than " +
               std::to_string(MaxServers);
    for (const std::uint32_t server : servers)
        if (!usableServer(server))
            return "not a unicast address, refused as a DNS server: " + tunnel::ipv4Text(server);

    if (!routeAllNames)
        return callManager("SetLinkDNS", [&](sd_bus_message* message) {
            return appendServers(message, interfaceIndex, servers);
        });
    // The domain before the servers: once the link has servers it takes queries, and until it
    // also holds "~." resolved would still send names to the other links' servers. "." with
    // route-only set is "~.": the link answers every name no more specific routing domain of
    // another link claims, without becoming a search domain.
    if (std::string failure = callManager("SetLinkDomains",
                                          [&](sd_bus_message* message) {
                                              return sd_bus_message_append(
                                                  message, "ia(sb)", interfaceIndex, 1, ".", 1);
                                          });
        !failure.empty())
        return failure;
    std::string failure = callManager("SetLinkDNS", [&](sd_bus_message* message) {
        return appendServers(message, interfaceIndex, servers);
    });
    if (failure.empty()) {
        // The link is also the one for names no link claims; a resolved older than version 240
        // has no such setting, and "~." alone does it there.
        bool unknown = false;
        failure = callManager(
            "SetLinkDefaultRoute",
            [&](sd_bus_message* message) {
                return sd_bus_message_append(message, "ib", interfaceIndex, 1);
            },
            &unknown);
        if (unknown)
            return {};
    }
    if (failure.empty())
        return {};
    // Half a change would route names to a link without servers, or leave the other links
    // answering: a failure leaves the link as the system configured it.
    const std::string reverted = revertLink(interfaceIndex);
    if (!reverted.empty())
        failure += "; and the link keeps part of the change: " + reverted;
    return failure;
}

std::string ResolvedDns::revertLink(int interfaceIndex) {
    if (interfaceIndex <= 0)
        return "not a link index: " + std::to_string(interfaceIndex);
    return callManager("RevertLink", [&](sd_bus_message* message) {
        return sd_bus_message_append(message, "i", interfaceIndex);
    });
}

std::string ResolvedDns::readLink(int interfaceIndex, LinkDns& dns) {
    dns = {};
    if (interfaceIndex <= 0)
        return "not a link index: " + std::to_string(interfaceIndex);
    sd_bus_message* raw = nullptr;
    std::string failure = call(
        ResolveName, ResolvePath, ResolveManager, "GetLink",
        [&](sd_bus_message* message) {
            return sd_bus_message_append(message, "i", interfaceIndex);
        },
        &raw);
    MessagePtr reply(raw);
    const char* object = nullptr;
    if (failure.empty() && sd_bus_message_read(reply.get(), "o", &object) < 0)
        failure = "GetLink: no object path in the reply";
    if (!failure.empty())
        return failure;
    const std::string path = object;
    raw = nullptr;
    if (failure = readProperty(path, "DNS", &raw); !failure.empty())
        return failure;
    reply.reset(raw);
    if (const int r = readServers(reply.get(), dns.servers); r < 0)
        return errnoText("the link's DNS servers", r);
    raw = nullptr;
    if (failure = readProperty(path, "Domains", &raw); !failure.empty())
        return failure;
    reply.reset(raw);
    if (const int r = readDomains(reply.get(), dns.domains); r < 0)
        return errnoText("the link's domains", r);
    return {};
}

std::string ResolvedDns::restoreLink(int interfaceIndex, const LinkDns& dns) {
    if (interfaceIndex <= 0)
        return "not a link index: " + std::to_string(interfaceIndex);
    std::string failure = callManager("SetLinkDNS", [&](sd_bus_message* message) {
        return appendSavedServers(message, interfaceIndex, dns.servers);
    });
    if (!failure.empty())
        return failure;
    return callManager("SetLinkDomains", [&](sd_bus_message* message) {
        int r = sd_bus_message_append(message, "i", interfaceIndex);
        if (r >= 0)
            r = sd_bus_message_open_container(message, 'a', "(sb)");
        for (const LinkDns::Domain& domain : dns.domains)
            if (r >= 0)
                r = sd_bus_message_append(message, "(sb)", domain.name.c_str(),
                                          domain.routeOnly ? 1 : 0);
        if (r >= 0)
            r = sd_bus_message_close_container(message);
        return r;
    });
}

std::string ResolvedDns::readProperty(const std::string& path, const char* name,
                                      sd_bus_message** reply) {
    return call(
        ResolveName, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        [&](sd_bus_message* message) {
            return sd_bus_message_append(message, "ss", "org.freedesktop.resolve1.Link", name);
        },
        reply);
}

std::chrono::milliseconds ResolvedDns::timeLeft() const {
    if (!deadline_)
        return timeout_;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline_ - std::chrono::steady_clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), timeout_);
}

std::string ResolvedDns::callManager(const char* member, const Arguments& arguments,
                                     bool* unknownMethod) {
    sd_bus_message* raw = nullptr;
    const std::string failure =
        call(ResolveName, ResolvePath, ResolveManager, member, arguments, &raw, unknownMethod);
    sd_bus_message_unref(raw);
    return failure;
}

std::string ResolvedDns::connect() {
    if (bus_ && sd_bus_is_open(bus_) > 0)
        return {};
    disconnect();
    sd_bus* opened = nullptr;
    int r = sd_bus_open_system(&opened);
    BusPtr bus(opened);
    if (r < 0)
        return errnoText("system bus", r);
    r = sd_bus_set_method_call_timeout(bus.get(), microseconds(timeout_));
    if (r >= 0)
        r = waitUntilRunning(bus.get(), timeLeft());
    if (r < 0)
        return errnoText("system bus", r);
    bus_ = bus.release();
    return {};
}

void ResolvedDns::disconnect() {
    BusPtr closed(bus_);
    bus_ = nullptr;
}

std::string ResolvedDns::call(const char* destination, const char* path, const char* interface,
                              const char* member, const Arguments& arguments,
                              sd_bus_message** reply, bool* unknownMethod) {
    for (int attempt = 0;; ++attempt) {
        std::string failure = connect();
        if (!failure.empty())
            return failure;
        const std::chrono::milliseconds left = timeLeft();
        if (left.count() <= 0)
            return std::string(member) + ": no time left for the call";
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_call(bus_, &raw, destination, path, interface, member);
        const MessagePtr message(raw);
        if (r >= 0)
            r = arguments(message.get());
        if (r < 0)
            return errnoText(member, r);
        BusError error;
        r = sd_bus_call(bus_, message.get(), microseconds(left), error.get(), reply);
        if (r >= 0)
            return {};
        if (unknownMethod)
            *unknownMethod = sd_bus_error_has_name(error.get(), SD_BUS_ERROR_UNKNOWN_METHOD) > 0;
        // A connection that was closed since the last call (the bus restarted, say) is opened
        // once more: every call made here can be repeated without harm.
        if (attempt == 0 && sd_bus_is_open(bus_) <= 0) {
            disconnect();
            continue;
        }
        return std::string(member) + ": " + error.describe(r);
    }
}

} // namespace vantor::netd
