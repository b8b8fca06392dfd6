#pragma once

#include "tunnel/base/bytes.h"
#include "tunnel/base/unique_fd.h"
#include "tunnel/ppp/ipcp.h"

#include <optional>
#include <string>

namespace vantor::tunnel {

// A non-persistent TUN interface (IFF_TUN | IFF_NO_PI): IPv4 packets without any header of
// the kernel's own. It, its address and every route through it vanish when the descriptor is
// closed, so a crashed dialer leaves nothing behind.
class TunDevice {
public:
    TunDevice() = default;
    ~TunDevice();
    TunDevice(const TunDevice&) = delete;
    TunDevice& operator=(const TunDevice&) = delete;

    // Creates the interface; a name with "%d" lets the kernel number it. Why it failed, or
    // empty (a name over 15 characters, no /dev/net/tun, no right to use it).
    // `vnetHeader` asks for IFF_VNET_HDR (a virtio-net header before each packet, for offloads).
    std::string open(const std::string& name, bool vnetHeader = false);
    // Takes over an interface opened elsewhere (the network broker's, received over a socket).
    void adopt(UniqueFd fd, std::string name, int index);
    // Gives the interface to a user and group (TUNSETOWNER, TUNSETGROUP), so that only they may
    // attach to it again. Why it failed, or empty.
    std::string setOwner(unsigned uid, unsigned gid);
    // Hands the descriptor over; the object is closed afterwards.
    UniqueFd release();
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    int index() const { return index_; }

    // Gives the interface its point-to-point address (peer 0: no peer address), sets the MTU
    // and brings it up, through rtnetlink. Why it failed, or empty.
    std::string configure(Ipv4 local, Ipv4 peer, std::uint16_t mtu);

    // The next packet the kernel routed into the interface; nothing when none waits.
    std::optional<Bytes> read();
    // Hands a packet to the kernel. With offloads it may wait in a queue to be merged with the
    // next packets of its TCP flow; flush() writes whatever waits. False when it was refused.
    bool write(ByteView packet);
    // Writes every packet write() queued; call it at the end of each batch of received packets,
    // since nothing queued reaches the kernel before. False when any write was refused.
    bool flush();

private:
    int fd_ = -1;
    int index_ = 0;
    std::string name_;
    Bytes buffer_;
};

// What TunDevice::configure does, for an interface known by its index only.
std::string configureInterface(int index, Ipv4 local, Ipv4 peer, std::uint16_t mtu);

} // namespace vantor::tunnel
