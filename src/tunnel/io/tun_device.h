#pragma once

#include "tunnel/base/bytes.h"
#include "tunnel/base/unique_fd.h"
#include "tunnel/io/tun_offload.h"
#include "tunnel/ppp/ipcp.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/uio.h>
#include <vector>

namespace vantor::tunnel {

// Whether new TUN interfaces of dials carry virtio-net headers and take offloads: yes, unless
// the environment says VANTOR_TUN_OFFLOAD=0 (or off, no, false), which benches use to compare.
bool tunOffloadWanted();

// What the offloads did on one interface, for benches and tests.
struct TunOffloadCounters {
    std::uint64_t largeReads = 0;    // reads the kernel had not cut into segments yet
    std::uint64_t segments = 0;      // packets made from them
    std::uint64_t mergedWrites = 0;  // writes that carried several received TCP segments
    std::uint64_t mergedPackets = 0; // segments that went into them
    std::uint64_t dropped = 0;       // reads that could not be split (a kind not asked for)
};

// A non-persistent TUN interface (IFF_TUN | IFF_NO_PI): IPv4 packets without any header of
// the kernel's own. It, its address and every route through it vanish when the descriptor is
// closed, so a crashed dialer leaves nothing behind.
//
// Opened with IFF_VNET_HDR, the interface also takes offloads: the kernel hands over TCP (and
// UDP) packets of up to 64 KiB with their checksums unfinished, and takes back merged TCP
// segments, which saves its stack a pass per packet in both directions. Users of the class see
// plain IPv4 packets either way: reads are cut into segments no larger than the interface's MTU
// allows (the kernel's segment size comes from it), and writes are merged between write() and
// flush().
class TunDevice {
public:
    TunDevice();
    ~TunDevice();
    TunDevice(const TunDevice&) = delete;
    TunDevice& operator=(const TunDevice&) = delete;

    // Creates the interface; a name with "%d" lets the kernel number it. Why it failed, or
    // empty (a name over 15 characters, no /dev/net/tun, no right to use it).
    // `vnetHeader` asks for IFF_VNET_HDR (a virtio-net header before each packet, for offloads).
    std::string open(const std::string& name, bool vnetHeader = false);
    // Takes over an interface opened elsewhere (the network broker's, received over a socket);
    // whether it carries virtio-net headers is asked of the kernel, and offloads are turned on
    // when it does (the owner of a TUN descriptor may, without privilege).
    void adopt(UniqueFd fd, std::string name, int index);
    // Gives the interface to a user and group (TUNSETOWNER, TUNSETGROUP), so that only they may
    // attach to it again. Why it failed, or empty.
    std::string setOwner(unsigned uid, unsigned gid);
    // Hands the TUN descriptor over; the object is closed afterwards.
    UniqueFd release();
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // The descriptor to watch: readable whenever read() has a packet to give. With offloads
    // that includes the rest of a large read already taken in, so it is not the TUN itself.
    int fd() const { return readiness_.valid() ? readiness_.get() : fd_; }
    const std::string& name() const { return name_; }
    int index() const { return index_; }
    // Whether packets carry virtio-net headers, and which offloads (TUN_F_*) the kernel took.
    bool vnetHeader() const { return vnet_; }
    unsigned offloads() const { return offloads_; }
    TunOffloadCounters offloadCounters() const;

    // Gives the interface its point-to-point address (peer 0: no peer address), sets the MTU
    // and brings it up, through rtnetlink. Why it failed, or empty.
    std::string configure(Ipv4 local, Ipv4 peer, std::uint16_t mtu);

    // The next packet the kernel routed into the interface; nothing when none waits.
    std::optional<Bytes> read();
    // The same into `space` (65535 bytes hold any packet): the packet's length, or nothing when
    // none waits. A packet longer than the space is dropped.
    std::optional<std::size_t> read(std::span<std::uint8_t> space);
    // Hands a packet to the kernel. With offloads it may wait in a queue to be merged with the
    // next packets of its TCP flow; flush() writes whatever waits. False when it was refused.
    // Packets wait only once the owner has called flush(): an owner that never does (a path
    // not yet batched) gets each packet written at once, so it loses the merging, never packets.
    bool write(ByteView packet);
    // Writes every packet write() queued; call it at the end of each batch of received packets,
    // since nothing queued reaches the kernel before. False when any write was refused.
    bool flush();

private:
    // After the descriptor is known to carry virtio-net headers: asks for the offloads and
    // makes the readiness descriptor; without either, packets still carry headers, unsplit.
    void startOffloads();
    void forgetOffloads();
    // Takes in the next read of the kernel's; false when none waits.
    bool readFromKernel();
    void nextSegmentTaken();
    bool writeNow(ByteView bytes);

    int fd_ = -1;
    int index_ = 0;
    std::string name_;
    Bytes buffer_;
    bool vnet_ = false;
    unsigned offloads_ = 0;
    // With offloads: an epoll set of the TUN and of `pending_`, an eventfd that is readable while
    // segments of a large read wait; the engine's loop watches the set.
    UniqueFd readiness_;
    UniqueFd pending_;
    bool pendingSignalled_ = false;
    SegmentSplitter splitter_;
    std::size_t nextSegment_ = 0;
    std::size_t segmentCount_ = 0;
    std::unique_ptr<TcpCoalescer> coalescer_;
    bool ownerFlushes_ = false; // flush() was called: writes may wait for the next one
    std::vector<iovec> iovecs_;
    TunOffloadCounters counters_;
};

// What TunDevice::configure does, for an interface known by its index only.
std::string configureInterface(int index, Ipv4 local, Ipv4 peer, std::uint16_t mtu);

} // namespace vantor::tunnel
