#include "tunnel/io/tun_device.h"

#include "tunnel/io/netlink_handles.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <memory>
#include <net/if.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vantor::tunnel {

namespace {

using namespace netlink;

constexpr unsigned TransmitQueueLength = 1000;

Address hostAddress(Ipv4 address) {
    return ipv4Prefix(address, 32);
}

std::string netlinkError(const char* what, int error) {
    return std::string(what) + ": " + nl_geterror(error);
}

} // namespace

TunDevice::~TunDevice() {
    close();
}

std::string TunDevice::open(const std::string& name, bool vnetHeader) {
    close();
    // The kernel keeps IFNAMSIZ bytes with the terminating zero. A longer name cut short would
    // make an interface nobody asked for, which routes and firewall rules then miss.
    if (name.size() > IFNAMSIZ - 1)
        return "the interface name \"" + name + "\" is longer than " +
               std::to_string(IFNAMSIZ - 1) + " characters";
    fd_ = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return std::string("/dev/net/tun: ") + std::strerror(errno);
    ifreq request{};
    request.ifr_flags = static_cast<short>(IFF_TUN | IFF_NO_PI | (vnetHeader ? IFF_VNET_HDR : 0));
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (::ioctl(fd_, TUNSETIFF, &request) != 0) {
        const std::string error = std::string("TUNSETIFF: ") + std::strerror(errno);
        close();
        return error;
    }
    name_ = request.ifr_name;
    index_ = static_cast<int>(::if_nametoindex(name_.c_str()));
    return {};
}

void TunDevice::adopt(UniqueFd fd, std::string name, int index) {
    close();
    fd_ = fd.release();
    name_ = std::move(name);
    index_ = index;
}

std::string TunDevice::setOwner(unsigned uid, unsigned gid) {
    if (fd_ < 0)
        return "the TUN interface is not open";
    if (::ioctl(fd_, TUNSETOWNER, static_cast<unsigned long>(uid)) != 0 ||
        ::ioctl(fd_, TUNSETGROUP, static_cast<unsigned long>(gid)) != 0)
        return std::string("TUNSETOWNER: ") + std::strerror(errno);
    return {};
}

UniqueFd TunDevice::release() {
    UniqueFd fd(fd_);
    fd_ = -1;
    index_ = 0;
    name_.clear();
    return fd;
}

void TunDevice::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    index_ = 0;
    name_.clear();
}

std::string TunDevice::configure(Ipv4 local, Ipv4 peer, std::uint16_t mtu) {
    if (fd_ < 0 || index_ == 0)
        return "the TUN interface is not open";
    return configureInterface(index_, local, peer, mtu);
}

std::string configureInterface(int index, Ipv4 local, Ipv4 peer, std::uint16_t mtu) {
    Socket socket(nl_socket_alloc());
    if (!socket)
        return "netlink: out of memory";
    if (const int error = nl_connect(socket.get(), NETLINK_ROUTE); error < 0)
        return netlinkError("netlink", error);

    std::unique_ptr<rtnl_addr, RtnlAddrPut> address(rtnl_addr_alloc());
    auto localAddress = hostAddress(local);
    if (!address || !localAddress)
        return "netlink: out of memory";
    rtnl_addr_set_ifindex(address.get(), index);
    rtnl_addr_set_local(address.get(), localAddress.get());
    if (peer != 0) {
        auto peerAddress = hostAddress(peer);
        if (!peerAddress)
            return "netlink: out of memory";
        rtnl_addr_set_peer(address.get(), peerAddress.get());
    }
    if (const int error = rtnl_addr_add(socket.get(), address.get(), 0); error < 0)
        return netlinkError("adding the address", error);

    rtnl_link* current = nullptr;
    if (const int error = rtnl_link_get_kernel(socket.get(), index, nullptr, &current); error < 0)
        return netlinkError("reading the interface", error);
    std::unique_ptr<rtnl_link, LinkPut> existing(current);
    std::unique_ptr<rtnl_link, LinkPut> change(rtnl_link_alloc());
    if (!change)
        return "netlink: out of memory";
    rtnl_link_set_mtu(change.get(), mtu);
    // The kernel drops what it routes into the interface once this many packets wait for the
    // engine; the TUN default (500) overflows under a bulk TCP transfer whenever the engine's
    // thread is briefly off the CPU, and every drop costs TCP a retransmission.
    rtnl_link_set_txqlen(change.get(), TransmitQueueLength);
    rtnl_link_set_flags(change.get(), IFF_UP);
    if (const int error = rtnl_link_change(socket.get(), existing.get(), change.get(), 0);
        error < 0)
        return netlinkError("bringing the interface up", error);
    return {};
}

std::optional<Bytes> TunDevice::read() {
    if (fd_ < 0)
        return std::nullopt;
    buffer_.resize(65536);
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got >= 0)
            return Bytes(buffer_.begin(), buffer_.begin() + got);
        if (errno != EINTR)
            return std::nullopt;
    }
}

bool TunDevice::write(ByteView packet) {
    if (fd_ < 0)
        return false;
    return ::write(fd_, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size());
}

bool TunDevice::flush() {
    return true;
}

} // namespace vantor::tunnel
