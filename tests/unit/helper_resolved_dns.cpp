// A stand-in for systemd-resolved on the bus DBUS_SYSTEM_BUS_ADDRESS names: owns
// org.freedesktop.resolve1, serves the Manager methods that set and revert a link's DNS, and
// prints each call it gets as one line on standard output, in the order they came, before it
// answers. Prints "ready" once the name is its own. As resolved, it takes changes from root and
// from whom polkit allows (--polkit-allows UID stands for a polkit rule).
//
// Links 97, 98 and 99 misbehave on purpose: 99 refuses every call with a D-Bus error, 98 never
// answers, 97 refuses only SetLinkDNS. A SetLinkDNS naming the server 192.0.2.99 is answered
// only after 5 s, during which nothing else is (a resolved that got stuck). With
// --without-default-route it plays a resolved older than version 240, which has no
// SetLinkDefaultRoute.
//
// It remembers what each link was given, as resolved does, and reports it through GetLink and
// the link objects' DNS and Domains properties; RevertLink forgets it.
#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <linux/capability.h>
#include <map>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>

namespace {

const int FailingLink = 99;
const int SilentLink = 98;
const int FailingServersLink = 97;
const char* const SlowServer = "192.0.2.99";
const char* const LinkPrefix = "/org/freedesktop/resolve1/link";

struct LinkState {
    std::vector<std::pair<int, std::vector<unsigned char>>> servers;
    std::vector<std::pair<std::string, int>> domains;
};
std::map<int, LinkState> links;

// The uids polkit lets change DNS settings here (--polkit-allows UID), as the broker's rule does
// for its user.
std::vector<uid_t> polkitAllows;

// Whether resolved would take a change from the caller: root, or polkit says yes. A caller's
// capabilities count for nothing: they cannot be known safely over the bus's Unix socket.
bool authorized(sd_bus_message* call) {
    if (sd_bus_query_sender_privilege(call, CAP_NET_ADMIN) > 0)
        return true;
    sd_bus_creds* creds = nullptr;
    uid_t uid = 0;
    const bool known = sd_bus_query_sender_creds(call, SD_BUS_CREDS_EUID, &creds) >= 0 &&
                       sd_bus_creds_get_euid(creds, &uid) >= 0;
    sd_bus_creds_unref(creds);
    return known && std::find(polkitAllows.begin(), polkitAllows.end(), uid) != polkitAllows.end();
}

// Prints the call, then answers it as the link asks for. A caller resolved would refuse is
// refused unprinted, as resolved does when polkit says no.
int answer(sd_bus_message* call, int link, const std::string& line, bool servers = false) {
    if (!authorized(call))
        return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_ACCESS_DENIED,
                                          "polkit refused the caller");
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (link == SilentLink)
        return 1; // handled, with no reply ever: the caller has to give up by itself
    if (link == FailingLink || (servers && link == FailingServersLink))
        return sd_bus_reply_method_errorf(call, "org.freedesktop.resolve1.NoSuchLink",
                                          "Link %d not known", link);
    return sd_bus_reply_method_return(call, nullptr);
}

// One address entry as resolvectl would show it; anything but a 4-byte AF_INET entry is shown
// with its family and length, so a test sees exactly what was wrong.
std::string addressText(int family, const void* data, size_t size) {
    if (family == AF_INET && size == 4) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, data, text, sizeof text);
        return text;
    }
    return "family=" + std::to_string(family) + "/bytes=" + std::to_string(size);
}

int setLinkDns(sd_bus_message* call, void*, sd_bus_error*) {
    int link = 0;
    int r = sd_bus_message_read(call, "i", &link);
    std::string line = "SetLinkDNS " + std::to_string(link);
    decltype(LinkState::servers) servers;
    if (r >= 0)
        r = sd_bus_message_enter_container(call, 'a', "(iay)");
    while (r >= 0 && (r = sd_bus_message_enter_container(call, 'r', "iay")) > 0) {
        int family = 0;
        const void* data = nullptr;
        size_t size = 0;
        r = sd_bus_message_read(call, "i", &family);
        if (r >= 0)
            r = sd_bus_message_read_array(call, 'y', &data, &size);
        if (r >= 0)
            r = sd_bus_message_exit_container(call);
        line += ' ' + addressText(family, data, size);
        const auto* bytes = static_cast<const unsigned char*>(data);
        if (r >= 0)
            servers.emplace_back(family, std::vector<unsigned char>(bytes, bytes + size));
    }
    if (r < 0)
        return r;
    links[link].servers = servers;
    if (line.find(SlowServer) != std::string::npos) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        ::sleep(5);
        return sd_bus_reply_method_return(call, nullptr);
    }
    return answer(call, link, line, true);
}

int setLinkDomains(sd_bus_message* call, void*, sd_bus_error*) {
    int link = 0;
    int r = sd_bus_message_read(call, "i", &link);
    std::string line = "SetLinkDomains " + std::to_string(link);
    if (r >= 0)
        r = sd_bus_message_enter_container(call, 'a', "(sb)");
    const char* domain = nullptr;
    int routeOnly = 0;
    decltype(LinkState::domains) domains;
    while (r >= 0 && (r = sd_bus_message_read(call, "(sb)", &domain, &routeOnly)) > 0) {
        line += std::string(routeOnly ? " ~" : " ") + domain;
        domains.emplace_back(domain, routeOnly);
    }
    if (r < 0)
        return r;
    links[link].domains = domains;
    return answer(call, link, line);
}

int setLinkDefaultRoute(sd_bus_message* call, void*, sd_bus_error*) {
    int link = 0;
    int on = 0;
    const int r = sd_bus_message_read(call, "ib", &link, &on);
    if (r < 0)
        return r;
    return answer(call, link,
                  "SetLinkDefaultRoute " + std::to_string(link) + (on ? " yes" : " no"));
}

int revertLink(sd_bus_message* call, void*, sd_bus_error*) {
    int link = 0;
    const int r = sd_bus_message_read(call, "i", &link);
    if (r < 0)
        return r;
    links.erase(link);
    return answer(call, link, "RevertLink " + std::to_string(link));
}

int getLink(sd_bus_message* call, void*, sd_bus_error*) {
    int link = 0;
    const int r = sd_bus_message_read(call, "i", &link);
    if (r < 0)
        return r;
    std::printf("GetLink %d\n", link);
    std::fflush(stdout);
    const std::string path = std::string(LinkPrefix) + "/_3" + std::to_string(link);
    return sd_bus_reply_method_return(call, "o", path.c_str());
}

// The link a link object's path names ("/org/freedesktop/resolve1/link/_3" and its index).
int linkOf(const char* path) {
    const std::string text = path;
    const std::string prefix = std::string(LinkPrefix) + "/_3";
    return text.rfind(prefix, 0) == 0 ? std::atoi(text.c_str() + prefix.size()) : 0;
}

int dnsProperty(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
    int r = sd_bus_message_open_container(reply, 'a', "(iay)");
    for (const auto& [family, bytes] : links[linkOf(path)].servers) {
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'r', "iay");
        if (r >= 0)
            r = sd_bus_message_append(reply, "i", family);
        if (r >= 0)
            r = sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size());
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
    }
    return r >= 0 ? sd_bus_message_close_container(reply) : r;
}

int domainsProperty(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                    void*, sd_bus_error*) {
    int r = sd_bus_message_open_container(reply, 'a', "(sb)");
    for (const auto& [name, routeOnly] : links[linkOf(path)].domains)
        if (r >= 0)
            r = sd_bus_message_append(reply, "(sb)", name.c_str(), routeOnly);
    return r >= 0 ? sd_bus_message_close_container(reply) : r;
}

int findLink(sd_bus*, const char* path, const char*, void*, void** found, sd_bus_error*) {
    *found = nullptr;
    return linkOf(path) > 0 ? 1 : 0;
}

const sd_bus_vtable Link[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("DNS", "a(iay)", dnsProperty, 0, 0),
    SD_BUS_PROPERTY("Domains", "a(sb)", domainsProperty, 0, 0),
    SD_BUS_VTABLE_END,
};

// Let through by sd-bus, which would otherwise ask for root's uid or CAP_SYS_ADMIN: the handlers
// decide as resolved does (authorized()).
constexpr std::uint64_t Changes = SD_BUS_VTABLE_UNPRIVILEGED;

// sd-bus checks each call's signature against this table, so a call with the wrong argument
// types gets an error and never reaches a handler. Unprivileged as in resolved: the handlers
// check the caller's capability themselves.
const sd_bus_vtable Manager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetLinkDNS", "ia(iay)", "", setLinkDns, Changes),
    SD_BUS_METHOD("SetLinkDomains", "ia(sb)", "", setLinkDomains, Changes),
    SD_BUS_METHOD("SetLinkDefaultRoute", "ib", "", setLinkDefaultRoute, Changes),
    SD_BUS_METHOD("RevertLink", "i", "", revertLink, Changes),
    SD_BUS_METHOD("GetLink", "i", "o", getLink, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable OlderManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetLinkDNS", "ia(iay)", "", setLinkDns, Changes),
    SD_BUS_METHOD("SetLinkDomains", "ia(sb)", "", setLinkDomains, Changes),
    SD_BUS_METHOD("RevertLink", "i", "", revertLink, Changes),
    SD_BUS_METHOD("GetLink", "i", "o", getLink, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char** argv) {
    bool older = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--without-default-route")
            older = true;
        else if (argument == "--polkit-allows" && i + 1 < argc)
            polkitAllows.push_back(static_cast<uid_t>(std::strtoul(argv[++i], nullptr, 10)));
        else
            return 1;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return 2;
    // The object first, so no call can arrive before it is there.
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/resolve1",
                                 "org.freedesktop.resolve1.Manager", older ? OlderManager : Manager,
                                 nullptr) < 0)
        return 3;
    if (sd_bus_add_fallback_vtable(bus, nullptr, LinkPrefix, "org.freedesktop.resolve1.Link", Link,
                                   findLink, nullptr) < 0)
        return 3;
    if (sd_bus_request_name(bus, "org.freedesktop.resolve1", 0) < 0)
        return 4;
    std::printf("ready\n");
    std::fflush(stdout);
    // Serves until the test kills it.
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0)
            return 5;
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0)
            return 6;
    }
}
