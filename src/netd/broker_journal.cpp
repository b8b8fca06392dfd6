/*
 * Turns the list of outstanding changes into a text file with one line per entry, and back. save
 * formats the whole list, writes it to a second file beside the journal and renames that over the
 * old one, so a reader finds either the old text or the new. load reads a bounded amount and
 * judges each line by itself, so one damaged line does not cost the others. What a link had before
 * travels as two words free of spaces, made by encodeSaved and taken apart by decodeSaved; the two
 * must change together, as must the field order in save and load.
 */
#include "netd/broker_journal.h"

#include "netd/write_all.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor::netd {

namespace {

// load skips this line only at the top of the file. A first line that reads otherwise is parsed as
// an entry like the rest, so an unknown header costs one unreadable line and not the whole
// journal.
constexpr const char* Header = "vantor-netd journal 1";

// Reads errno, so it belongs directly after the call that failed, before anything that may set
// errno again.
std::string errorText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// "/run/x/journal" gives "/run/x", "/journal" gives "/", and a bare "journal" gives ".", so the
// result can be opened as a directory in each case.
std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The journal's folder and any missing above it, readable by the broker alone: its runtime
// folder may not exist yet (started by hand, or by a unit without RuntimeDirectory=).
bool makeDirectories(const std::string& directory) {
    // The search starts at 1 to pass over a leading slash, which would otherwise give an empty
    // first part. "/run/x" makes "/run" first and then, with slash at npos, the whole path, after
    // which the loop ends.
    for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        const std::string part = directory.substr(0, slash);
        // A folder that is already there is the normal case for the upper parts, so EEXIST counts
        // as success.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

// An adapter's saved servers and domains as two words: "-" for none, else comma-separated items,
// a server as "4:" or "6:" and its address bytes in hex, a domain as its name with "~" before it
// when it only routes names, every byte but letters, digits, '.', '-' and '_' as %XX.
std::string encodeSaved(const ResolvedDns::LinkDns& dns) {
    static const char* const Hex = "0123456789abcdef";
    std::string servers;
    for (const auto& server : dns.servers) {
        if (!servers.empty())
            servers += ',';
        servers += server.family == AF_INET6 ? "6:" : "4:";
        for (const std::uint8_t byte : server.address) {
            servers += Hex[byte >> 4];
            servers += Hex[byte & 15];
        }
    }
    std::string domains;
    for (const auto& domain : dns.domains) {
        if (!domains.empty())
            domains += ',';
        if (domain.routeOnly)
            domains += '~';
        for (const char c : domain.name) {
            // A plain char may be negative, which isalnum does not accept and which would index
            // Hex out of its range after the shift.
            const auto byte = static_cast<unsigned char>(c);
            // Commas, spaces, '~' and '%' inside a name all fall to the escape below, so in the
            // finished word they can only be separators or marks: a space in a name becomes "%20".
            if (std::isalnum(byte) || c == '.' || c == '-' || c == '_') {
                domains += c;
            } else {
                domains += '%';
                domains += Hex[byte >> 4];
                domains += Hex[byte & 15];
            }
        }
    }
    // An empty list still needs a word of its own, because load splits on whitespace and would
    // take the next word in its place.
    return (servers.empty() ? "-" : servers) + ' ' + (domains.empty() ? "-" : domains);
}

// Takes lower-case digits only, the ones encodeSaved writes; the -1 for anything else lets callers
// test both halves of a byte before joining them.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "-" gives no items. Two commas in a row give an empty item, which decodeSaved then refuses.
std::vector<std::string> items(const std::string& word) {
    std::vector<std::string> parts;
    if (word == "-")
        return parts;
    std::istringstream list(word);
    for (std::string part; std::getline(list, part, ',');)
        parts.push_back(part);
    return parts;
}

// The reverse of encodeSaved. One bad item refuses both words, so a link is never given back only
// part of what it had.
std::optional<ResolvedDns::LinkDns> decodeSaved(const std::string& serversWord,
                                                const std::string& domainsWord) {
    ResolvedDns::LinkDns dns;
    for (const std::string& item : items(serversWord)) {
        if (item.size() < 2 || item[1] != ':' || (item[0] != '4' && item[0] != '6'))
            return std::nullopt;
        ResolvedDns::LinkDns::Server server;
        server.family = item[0] == '6' ? AF_INET6 : AF_INET;
        const std::size_t bytes = server.family == AF_INET6 ? 16 : 4;
        // An IPv4 item is exactly 10 characters long and an IPv6 one 34, so the loop below finds a
        // second digit for each first one. The count is tested before the server is added, which
        // bounds the list whatever the file holds.
        if (item.size() != 2 + 2 * bytes || dns.servers.size() >= 2 * ResolvedDns::MaxServers)
            return std::nullopt;
        for (std::size_t i = 2; i < item.size(); i += 2) {
            const int high = hexDigit(item[i]);
            const int low = hexDigit(item[i + 1]);
            if (high < 0 || low < 0)
                return std::nullopt;
            server.address.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        dns.servers.push_back(std::move(server));
    }
    for (const std::string& item : items(domainsWord)) {
        ResolvedDns::LinkDns::Domain domain;
        std::size_t i = 0;
        // Only an unescaped '~' in first place is the mark; one that belongs to the name was
        // written as "%7e".
        if (!item.empty() && item[0] == '~') {
            domain.routeOnly = true;
            i = 1;
        }
        for (; i < item.size(); ++i) {
            if (item[i] != '%') {
                domain.name += item[i];
                continue;
            }
            // Both digits must lie inside the item, so a "%2" at its end is refused and not read
            // past. In "a%20b" the '%' is at 1, the digits give 32, and i moves on to the 'b'.
            const int high = i + 2 < item.size() ? hexDigit(item[i + 1]) : -1;
            const int low = i + 2 < item.size() ? hexDigit(item[i + 2]) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            domain.name += static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (domain.name.empty())
            return std::nullopt;
        dns.domains.push_back(std::move(domain));
    }
    return dns;
}

} // namespace

std::string BrokerJournal::load(std::vector<JournalEntry>& entries, int* unreadable,
                                bool* cut) const {
    entries.clear();
    if (unreadable)
        *unreadable = 0;
    if (cut)
        *cut = false;
    std::ifstream file(path_, std::ios::binary);
    // A missing file means no outstanding changes, since save removes the file when its list is
    // empty.
    if (!file)
        return errno == ENOENT ? std::string() : errorText(path_);
    // One byte more than the bound tells whether the file goes on.
    std::string text(MaxJournalBytes + 1, '\0');
    // A shorter file ends this read early, which is no error here; gcount tells how much really
    // came.
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    // The search goes back from the last byte within the bound. If there is no newline at all,
    // npos + 1 is 0 and nothing is kept.
    if (text.size() > MaxJournalBytes) {
        // The line cut in two is not read either.
        text.resize(text.rfind('\n', MaxJournalBytes - 1) + 1);
        if (cut)
            *cut = true;
    }
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        // Tested only once a further line has been read, so a file with exactly MaxJournalEntries
        // entries is not reported as cut.
        if (entries.size() >= MaxJournalEntries) {
            if (cut)
                *cut = true;
            break;
        }
        if (first) {
            first = false;
            if (line == Header)
                continue;
        }
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        JournalEntry entry;
        // Stays false for an unknown kind or a blank line, which are then counted as unreadable.
        bool ok = false;
        if (kind == "route") {
            entry.kind = JournalEntry::Kind::Route;
            // Read wider than it is stored, so that 65536 is refused and does not wrap to 0; the
            // protocol below is treated the same way.
            unsigned mtu = 0;
            ok = static_cast<bool>(fields >> entry.route.destination >> entry.route.prefixLength >>
                                   entry.route.gateway >> entry.route.interfaceIndex >> mtu) &&
                 entry.route.prefixLength >= 0 && entry.route.prefixLength <= 32 && mtu <= 65535;
            entry.route.mtu = static_cast<std::uint16_t>(mtu);
            // Lines of a broker before routes carried a metric and a protocol of their own end
            // here: those routes were added with metric 0 as static ones.
            unsigned protocol = tunnel::StaticRouteProtocol;
            if (std::uint32_t metric = 0; ok && fields >> metric) {
                // A metric must be followed by its protocol; a line that stops between the two is
                // refused.
                ok = static_cast<bool>(fields >> protocol) && protocol <= 255;
                entry.route.metric = metric;
            }
            entry.route.protocol = static_cast<std::uint8_t>(protocol);
        } else if (kind == "tun") {
            entry.kind = JournalEntry::Kind::Tun;
            // Interface indexes start at 1, so 0 or less names no link.
            ok = static_cast<bool>(fields >> entry.interfaceIndex) && entry.interfaceIndex > 0;
        } else if (kind == "dns") {
            entry.kind = JournalEntry::Kind::Dns;
            ok = static_cast<bool>(fields >> entry.interfaceIndex) && entry.interfaceIndex > 0;
            // An adapter's entry also holds what the link had before ("saved SERVERS DOMAINS").
            std::string marker, servers, domains;
            // "dns 7" ends here and keeps savedDns empty, while "dns 7 saved 4:0a000001 -" goes on
            // to one server and no domains.
            if (ok && fields >> marker) {
                ok = marker == "saved" && static_cast<bool>(fields >> servers >> domains);
                if (ok)
                    entry.savedDns = decodeSaved(servers, domains);
                ok = ok && entry.savedDns.has_value();
            }
        } else if (kind == "resolvconf") {
            entry.kind = JournalEntry::Kind::ResolvConf;
            // Reads up to the next whitespace, so the text must have been handed to save as a
            // single word.
            ok = static_cast<bool>(fields >> entry.saved) && !entry.saved.empty();
        } else if (kind == "guard") {
            entry.kind = JournalEntry::Kind::Guard;
            unsigned killSwitch = 0;
            unsigned pptp = 0;
            std::size_t count = 0;
            // The count is checked before any host is read, so a damaged number cannot make the
            // list grow without limit. If fewer hosts follow than it says, the whole entry is
            // dropped.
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
    // With nothing outstanding there is no file at all. One that is already gone counts as
    // success, so saving an empty list twice is harmless.
    if (entries.empty()) {
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
            return errorText(path_);
        return {};
    }
    std::ostringstream text;
    text << Header << '\n';
    for (const JournalEntry& entry : entries) {
        // The protocol is widened to unsigned because a stream writes a uint8_t as a character and
        // not as its number.
        if (entry.kind == JournalEntry::Kind::Route)
            text << "route " << entry.route.destination << ' ' << entry.route.prefixLength << ' '
                 << entry.route.gateway << ' ' << entry.route.interfaceIndex << ' '
                 << entry.route.mtu << ' ' << entry.route.metric << ' '
                 << static_cast<unsigned>(entry.route.protocol) << '\n';
        else if (entry.kind == JournalEntry::Kind::Tun)
            text << "tun " << entry.interfaceIndex << '\n';
        else if (entry.kind == JournalEntry::Kind::Dns)
            text << "dns " << entry.interfaceIndex
                 << (entry.savedDns ? " saved " + encodeSaved(*entry.savedDns) : std::string())
                 << '\n';
        else if (entry.kind == JournalEntry::Kind::ResolvConf)
            text << "resolvconf " << entry.saved << '\n';
        else {
            // Every kind without a branch of its own above lands here and is written as a guard,
            // so a new kind needs its branch in save as well as in load.
            const tunnel::GuardState& g = entry.guard;
            text << "guard " << entry.uid << ' ' << (g.killSwitch ? 1 : 0) << ' '
                 << (g.carrier == tunnel::GuardCarrier::Pptp ? 1 : 0) << ' ' << g.server << ' '
                 << g.allowedHosts.size();
            for (const tunnel::Ipv4 host : g.allowedHosts)
                text << ' ' << host;
            text << '\n';
        }
    }
    // In the same folder as the journal, because a rename replaces a file in one step only within
    // a file system.
    const std::string temporary = path_ + ".new";
    // O_TRUNC clears what an earlier run may have left under this name when it ended before the
    // rename.
    const auto openTemporary = [&] {
        return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    };
    int fd = openTemporary();
    // With O_CREAT, ENOENT points to a missing folder, so the folders are made and the open is
    // tried once more.
    if (fd < 0 && errno == ENOENT) {
        if (!makeDirectories(directoryOf(path_)))
            return errorText(directoryOf(path_));
        fd = openTemporary();
    }
    if (fd < 0)
        return errorText(temporary);
    // The data must be on disk before the rename; otherwise a crash could leave the journal's name
    // on a file whose contents never arrived.
    const bool written = writeAll(fd, text.str()) && ::fsync(fd) == 0;
    ::close(fd);
    // After a failed write the rename is not tried, and the previous journal stays as it was.
    if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
        // Put into words before the unlink, which may set errno itself.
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
