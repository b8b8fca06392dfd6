#include "platform/linux/network/resolve1_control.h"

#include <QLoggingCategory>
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcResolve1, "vantor.netconf.resolver")

namespace vantor {

namespace {

// The interface's index, or 0 when there is no such interface.
int indexOf(const QString& interfaceName) {
    const QByteArray name = interfaceName.toLocal8Bit();
    if (name.isEmpty() || name.size() >= IFNAMSIZ || name.contains('\0'))
        return 0;
    return static_cast<int>(::if_nametoindex(name.constData()));
}

// Whether the link carries IP without a link layer of its own (a TUN interface is ARPHRD_NONE,
// a PPP link ARPHRD_PPP): that is how a VPN's link looks, never a LAN adapter. Asked with an
// ioctl rather than through /sys, which shows the links of the namespace it was mounted in.
bool pointToPoint(const QString& interfaceName) {
    const QByteArray name = interfaceName.toLocal8Bit();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::memcpy(request.ifr_name, name.constData(),
                std::min<std::size_t>(static_cast<std::size_t>(name.size()), IFNAMSIZ - 1));
    const bool known = ::ioctl(fd, SIOCGIFHWADDR, &request) == 0;
    ::close(fd);
    return known && (request.ifr_hwaddr.sa_family == ARPHRD_NONE ||
                     request.ifr_hwaddr.sa_family == ARPHRD_PPP);
}

// A dotted IPv4 text in host byte order; nothing for any other text (IPv6, a name, extra
// characters). Only digits and dots reach inet_pton, so no embedded NUL shortens the text.
std::optional<std::uint32_t> ipv4Of(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text)
        if (!(c.isDigit() && c.unicode() < 0x80) && c != u'.')
            return std::nullopt;
    in_addr address{};
    if (::inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

} // namespace

Resolve1Control::Resolve1Control(std::chrono::milliseconds callTimeout) : m_dns(callTimeout) {}

bool Resolve1Control::available() const {
    return m_dns.available();
}

bool Resolve1Control::setServers(const QString& interfaceName, const QStringList& servers) {
    std::vector<std::uint32_t> addresses;
    for (const QString& server : servers) {
        const std::optional<std::uint32_t> address = ipv4Of(server);
        if (!address) {
            qCWarning(lcResolve1) << "not an IPv4 address, resolver not told:" << server;
            return false;
        }
        addresses.push_back(*address);
    }
    const int index = indexOf(interfaceName);
    if (index <= 0) {
        qCWarning(lcResolve1) << "no interface" << interfaceName << "to give DNS servers to";
        return false;
    }
    const std::string failure = m_dns.setLinkDns(index, addresses, pointToPoint(interfaceName));
    if (!failure.empty())
        qCWarning(lcResolve1) << "DNS servers of" << interfaceName
                              << "not set:" << QString::fromStdString(failure);
    return failure.empty();
}

bool Resolve1Control::revert(const QString& interfaceName) {
    const int index = indexOf(interfaceName);
    if (index <= 0) {
        qCWarning(lcResolve1) << "no interface" << interfaceName << "to revert";
        return false;
    }
    const std::string failure = m_dns.revertLink(index);
    if (!failure.empty())
        qCWarning(lcResolve1) << "DNS servers of" << interfaceName
                              << "not reverted:" << QString::fromStdString(failure);
    return failure.empty();
}

} // namespace vantor
