#include "netd/broker_journal.h"

#include "netd/write_all.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor::netd {

namespace {

constexpr const char* Header = "vantor-netd journal 1";

std::string errorText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The journal's folder and any missing above it, readable by the broker alone: its runtime
// folder may not exist yet (started by hand, or by a unit without RuntimeDirectory=).
bool makeDirectories(const std::string& directory) {
    for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        const std::string part = directory.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

} // namespace

std::string BrokerJournal::load(std::vector<JournalEntry>& entries, int* unreadable) const {
    entries.clear();
    if (unreadable)
        *unreadable = 0;
    std::ifstream file(path_);
    if (!file)
        return errno == ENOENT ? std::string() : errorText(path_);
    std::string line;
    bool first = true;
    while (std::getline(file, line)) {
        if (first) {
            first = false;
            if (line == Header)
                continue;
        }
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        JournalEntry entry;
        bool ok = false;
        if (kind == "route") {
            entry.kind = JournalEntry::Kind::Route;
            unsigned mtu = 0;
            ok = static_cast<bool>(fields >> entry.route.destination >> entry.route.prefixLength >>
                                   entry.route.gateway >> entry.route.interfaceIndex >> mtu) &&
                 entry.route.prefixLength >= 0 && entry.route.prefixLength <= 32 && mtu <= 65535;
            entry.route.mtu = static_cast<std::uint16_t>(mtu);
            // Lines of a broker before routes carried a metric and a protocol of their own end
            // here: those routes were added with metric 0 as static ones.
            unsigned protocol = tunnel::StaticRouteProtocol;
            if (std::uint32_t metric = 0; ok && fields >> metric) {
                ok = static_cast<bool>(fields >> protocol) && protocol <= 255;
                entry.route.metric = metric;
            }
            entry.route.protocol = static_cast<std::uint8_t>(protocol);
        } else if (kind == "tun") {
            entry.kind = JournalEntry::Kind::Tun;
            ok = static_cast<bool>(fields >> entry.interfaceIndex) && entry.interfaceIndex > 0;
        } else if (kind == "dns") {
            entry.kind = JournalEntry::Kind::Dns;
            ok = static_cast<bool>(fields >> entry.interfaceIndex) && entry.interfaceIndex > 0;
        } else if (kind == "resolvconf") {
            entry.kind = JournalEntry::Kind::ResolvConf;
            ok = static_cast<bool>(fields >> entry.saved) && !entry.saved.empty();
        } else if (kind == "guard") {
            entry.kind = JournalEntry::Kind::Guard;
            unsigned killSwitch = 0;
            unsigned pptp = 0;
            std::size_t count = 0;
            ok = static_cast<bool>(fields >> entry.uid >> killSwitch >> pptp >>
                                   entry.guard.server >> count) &&
                 killSwitch <= 1 && pptp <= 1 && count <= tunnel::MaxGuardHosts;
            entry.guard.killSwitch = killSwitch == 1;
            entry.guard.carrier = pptp ? tunnel::GuardCarrier::Pptp : tunnel::GuardCarrier::L2tp;
            for (std::size_t i = 0; ok && i < count; ++i) {
                tunnel::Ipv4 host = 0;
                ok = static_cast<bool>(fields >> host);
                entry.guard.allowedHosts.push_back(host);
            }
        }
        if (ok)
            entries.push_back(entry);
        else if (unreadable)
            ++*unreadable;
    }
    return {};
}

std::string BrokerJournal::save(const std::vector<JournalEntry>& entries) const {
    if (entries.empty()) {
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
            return errorText(path_);
        return {};
    }
    std::ostringstream text;
    text << Header << '\n';
    for (const JournalEntry& entry : entries) {
        if (entry.kind == JournalEntry::Kind::Route)
            text << "route " << entry.route.destination << ' ' << entry.route.prefixLength << ' '
                 << entry.route.gateway << ' ' << entry.route.interfaceIndex << ' '
                 << entry.route.mtu << ' ' << entry.route.metric << ' '
                 << static_cast<unsigned>(entry.route.protocol) << '\n';
        else if (entry.kind == JournalEntry::Kind::Tun)
            text << "tun " << entry.interfaceIndex << '\n';
        else if (entry.kind == JournalEntry::Kind::Dns)
            text << "dns " << entry.interfaceIndex << '\n';
        else if (entry.kind == JournalEntry::Kind::ResolvConf)
            text << "resolvconf " << entry.saved << '\n';
        else {
            const tunnel::GuardState& g = entry.guard;
            text << "guard " << entry.uid << ' ' << (g.killSwitch ? 1 : 0) << ' '
                 << (g.carrier == tunnel::GuardCarrier::Pptp ? 1 : 0) << ' ' << g.server << ' '
                 << g.allowedHosts.size();
            for (const tunnel::Ipv4 host : g.allowedHosts)
                text << ' ' << host;
            text << '\n';
        }
    }
    const std::string temporary = path_ + ".new";
    const auto openTemporary = [&] {
        return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    };
    int fd = openTemporary();
    if (fd < 0 && errno == ENOENT) {
        if (!makeDirectories(directoryOf(path_)))
            return errorText(directoryOf(path_));
        fd = openTemporary();
    }
    if (fd < 0)
        return errorText(temporary);
    const bool written = writeAll(fd, text.str()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
        const std::string error = errorText(path_);
        ::unlink(temporary.c_str());
        return error;
    }
    // The rename itself must survive a crash too.
    const int directory = ::open(directoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return {};
}

} // namespace vantor::netd
