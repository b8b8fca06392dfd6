/*
 * Opens or adopts a TUN interface, configures it over netlink and moves IP packets through it.
 * With virtio-net headers in front of packets (vnet_), one kernel read can bring a large packet
 * that splitter_ cuts up; both forms of read() hand out its segments one per call before they read
 * again. In the other direction write() can gather packets in coalescer_ until flush() writes them
 * out. open() and adopt() choose the mode through startOffloads(), while close() and release()
 * return everything to the closed state.
 */
#include "tunnel/io/tun_device.h"

#include "tunnel/io/netlink_handles.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <memory>
#include <net/if.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vantor::tunnel {

namespace {

using namespace netlink;

constexpr unsigned TransmitQueueLength = 1000;
// The largest IPv4 packet, which is also the most the kernel puts into one segmentation offload
// on an interface that was not given a larger limit.
constexpr std::size_t MaxPacket = 65535;
// UDP segmentation offload (Linux 6.2); the kernel takes it only for both IP versions at once.
// Spelt out because the distribution's <linux/if_tun.h> is older.
constexpr unsigned TunUso4 = 0x20;
constexpr unsigned TunUso6 = 0x40;
// Most offloads first; each kernel takes what it knows of them.
constexpr unsigned OffloadChoices[] = {TUN_F_CSUM | TUN_F_TSO4 | TunUso4 | TunUso6,
                                       TUN_F_CSUM | TUN_F_TSO4};

Address hostAddress(Ipv4 address) {
    return ipv4Prefix(address, 32);
}

std::string netlinkError(const char* what, int error) {
    return std::string(what) + ": " + nl_geterror(error);
}

} // namespace

// Offloads are on unless the variable is exactly one of the four words below; the comparison is
// case-sensitive, so "OFF" leaves them on.
bool tunOffloadWanted() {
    const char* value = std::getenv("VANTOR_TUN_OFFLOAD");
    if (!value)
        return true;
    const std::string_view text(value);
    return !(text == "0" || text == "off" || text == "no" || text == "false");
}

TunDevice::TunDevice() = default;

TunDevice::~TunDevice() {
    close();
}

// Whatever was open is closed first, so a failed call leaves the device closed rather than on its
// former interface.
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
    // At most IFNAMSIZ - 1 bytes go into a zeroed array, so the terminating zero is there.
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (::ioctl(fd_, TUNSETIFF, &request) != 0) {
        // The message is made before close(), which may change errno.
        const std::string error = std::string("TUNSETIFF: ") + std::strerror(errno);
        close();
        return error;
    }
    // The kernel writes back the name it really gave, which differs from the one asked for when
    // that was a pattern such as "tun%d".
    name_ = request.ifr_name;
    // 0 when the lookup fails, and configure() then refuses to work.
    index_ = static_cast<int>(::if_nametoindex(name_.c_str()));
    if (vnetHeader)
        startOffloads();
    return {};
}

void TunDevice::adopt(UniqueFd fd, std::string name, int index) {
    close();
    fd_ = fd.release();
    name_ = std::move(name);
    index_ = index;
    // Whether packets carry a header was settled when the interface was opened, so the kernel is
    // asked. A wrong guess would take header bytes for packet bytes.
    ifreq request{};
    if (fd_ >= 0 && ::ioctl(fd_, TUNGETIFF, &request) == 0 && (request.ifr_flags & IFF_VNET_HDR))
        startOffloads();
}

// Called with the descriptor open and the offload state cleared. It has three outcomes: full
// offloads with a coalescer, or, in the two early returns, headers that are read and written but
// announce no offload. vnet_ is true in all of them, because the header is there either way.
void TunDevice::startOffloads() {
    vnet_ = true;
    buffer_.resize(VnetHeaderSize + MaxPacket);
    // Whoever opened the interface may have set another header size; ours is the plain one.
    int headerSize = VnetHeaderSize;
    ::ioctl(fd_, TUNSETVNETHDRSZ, &headerSize);
    // Segments kept in this object do not make the TUN descriptor readable. The epoll descriptor
    // is readable when either the interface has a packet or the eventfd is signalled, so one
    // descriptor covers both.
    UniqueFd readiness(::epoll_create1(EPOLL_CLOEXEC));
    UniqueFd pending(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    bool watched = readiness.valid() && pending.valid();
    // Once `watched` is false it stays false and epoll_ctl is skipped, so an invalid descriptor is
    // not used.
    for (const int fd : {fd_, pending.get()}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        watched = watched && ::epoll_ctl(readiness.get(), EPOLL_CTL_ADD, fd, &event) == 0;
    }
    if (!watched) {
        // Segments waiting in here would go unnoticed by the loop, so the kernel must cut them.
        ::ioctl(fd_, TUNSETOFFLOAD, 0UL);
        return;
    }
    // The first set the kernel accepts wins: one that rejects the UDP flags still gets checksum
    // and TCP offload from the second.
    for (const unsigned choice : OffloadChoices) {
        if (::ioctl(fd_, TUNSETOFFLOAD, static_cast<unsigned long>(choice)) == 0) {
            offloads_ = choice;
            break;
        }
    }
    if (offloads_ == 0)
        return; // an old kernel: headers with nothing in them
    // The members take over only now; on the early returns above the locals close both
    // descriptors. From here on, a non-null coalescer_ means that offloads are active.
    readiness_ = std::move(readiness);
    pending_ = std::move(pending);
    coalescer_ = std::make_unique<TcpCoalescer>();
}

void TunDevice::forgetOffloads() {
    vnet_ = false;
    offloads_ = 0;
    readiness_.reset();
    pending_.reset();
    pendingSignalled_ = false;
    // Equal indexes mean no segment is waiting, so the next read goes to the kernel.
    nextSegment_ = segmentCount_ = 0;
    coalescer_.reset();
    ownerFlushes_ = false;
    counters_ = {};
}

// The merge counts are kept by the coalescer and added to a copy here; without one they stay as
// they are in counters_.
TunOffloadCounters TunDevice::offloadCounters() const {
    TunOffloadCounters counters = counters_;
    if (coalescer_) {
        counters.mergedWrites = coalescer_->mergedWrites();
        counters.mergedPackets = coalescer_->mergedPackets();
    }
    return counters;
}

// The owner and group decide who may attach to the interface later without CAP_NET_ADMIN.
std::string TunDevice::setOwner(unsigned uid, unsigned gid) {
    if (fd_ < 0)
        return "the TUN interface is not open";
    if (::ioctl(fd_, TUNSETOWNER, static_cast<unsigned long>(uid)) != 0 ||
        ::ioctl(fd_, TUNSETGROUP, static_cast<unsigned long>(gid)) != 0)
        return std::string("TUNSETOWNER: ") + std::strerror(errno);
    return {};
}

// Gives the descriptor away without closing it, so the interface lives on with its new holder.
// Segments not yet read and packets not yet flushed are dropped with the offload state.
UniqueFd TunDevice::release() {
    UniqueFd fd(fd_);
    fd_ = -1;
    index_ = 0;
    name_.clear();
    forgetOffloads();
    return fd;
}

// May be called repeatedly. Closing the last descriptor also removes an interface that was not
// made persistent.
void TunDevice::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    index_ = 0;
    name_.clear();
    forgetOffloads();
}

std::string TunDevice::configure(Ipv4 local, Ipv4 peer, std::uint16_t mtu) {
    if (fd_ < 0 || index_ == 0)
        return "the TUN interface is not open";
    return configureInterface(index_, local, peer, mtu);
}

// Works on an interface index alone, without a TunDevice. The address is added first and the
// interface brought up last, so it is not up without its address if a step fails.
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
    // Both ends are /32 addresses, which makes a point-to-point pair; a peer of 0 leaves only the
    // local address.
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
    // rtnl_link_get_kernel() hands over a reference, which is owned from here on.
    std::unique_ptr<rtnl_link, LinkPut> existing(current);
    // An empty link object that receives only the attributes to alter; `existing` tells the kernel
    // which interface is meant.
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
    if (!vnet_) {
        // One byte more than the largest packet, so a full-sized one fits with room to spare.
        buffer_.resize(MaxPacket + 1);
        for (;;) {
            const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
            if (got >= 0)
                return Bytes(buffer_.begin(), buffer_.begin() + got);
            if (errno != EINTR)
                return std::nullopt;
        }
    }
    // A loop rather than a single test: should a packet yield no segments, the next one is read.
    // buffer_ is refilled only after every segment of the last packet was handed out.
    while (nextSegment_ >= segmentCount_)
        if (!readFromKernel())
            return std::nullopt;
    Bytes packet;
    splitter_.segment(nextSegment_, packet);
    nextSegmentTaken();
    return packet;
}

std::optional<std::size_t> TunDevice::read(std::span<std::uint8_t> space) {
    if (fd_ < 0)
        return std::nullopt;
    if (!vnet_) {
        for (;;) {
            const ssize_t got = ::read(fd_, space.data(), space.size());
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                return std::nullopt;
        }
    }
    for (;;) {
        while (nextSegment_ >= segmentCount_)
            if (!readFromKernel())
                return std::nullopt;
        const std::size_t index = nextSegment_;
        const std::size_t size = splitter_.segmentSize(index);
        // Counted as taken before it is copied, which is fine because this only moves the index
        // and the signal; the splitter is not restarted until the next kernel read. A segment too
        // big for `space` is thus used up as well, and is dropped below instead of blocking those
        // behind it.
        nextSegmentTaken();
        if (size <= space.size()) {
            splitter_.segment(index, space.first(size));
            return size;
        }
        ++counters_.dropped;
    }
}

// Reads until one packet is ready in splitter_; false when the kernel has nothing or the read
// failed. Packets that are too short or that the splitter rejects are counted as dropped and
// passed over, so one bad packet does not end the reading.
bool TunDevice::readFromKernel() {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (static_cast<std::size_t>(got) < VnetHeaderSize) {
            ++counters_.dropped;
            continue;
        }
        const VnetHeader header = readVnetHeader(buffer_);
        const auto packet = std::span<std::uint8_t>(buffer_).subspan(
            VnetHeaderSize, static_cast<std::size_t>(got) - VnetHeaderSize);
        // start() returns a text that is empty on success.
        if (!splitter_.start(header, packet).empty()) {
            ++counters_.dropped;
            continue;
        }
        nextSegment_ = 0;
        segmentCount_ = splitter_.segmentCount();
        if (segmentCount_ > 1) {
            ++counters_.largeReads;
            counters_.segments += segmentCount_;
            // The eventfd is signalled once per batch, however many segments it has. For three
            // segments, nextSegment_ goes 1, 2, 3 as they are taken, and at 3 nextSegmentTaken()
            // clears the signal.
            if (!pendingSignalled_) {
                const std::uint64_t one = 1;
                pendingSignalled_ = ::write(pending_.get(), &one, sizeof one) == sizeof one;
            }
        }
        return true;
    }
}

void TunDevice::nextSegmentTaken() {
    ++nextSegment_;
    if (nextSegment_ >= segmentCount_ && pendingSignalled_) {
        // Reading an eventfd sets its counter back to 0, so it stops being readable. If that
        // fails, the flag stays set and the next batch does not signal a second time.
        std::uint64_t count = 0;
        if (::read(pending_.get(), &count, sizeof count) == sizeof count)
            pendingSignalled_ = false;
    }
}

bool TunDevice::write(ByteView packet) {
    if (fd_ < 0)
        return false;
    // Packets are held back only once the owner has called flush(); before that nobody might ever
    // send them, so each goes out at once.
    if (!coalescer_ || !ownerFlushes_) {
        if (!vnet_)
            return writeNow(packet);
        // Headers without offloads: an empty one in front of each packet.
        std::uint8_t header[VnetHeaderSize] = {};
        // The kernel takes one write as one packet, so header and packet must go out in a single
        // writev.
        iovec parts[2] = {{header, sizeof header},
                          {const_cast<std::uint8_t*>(packet.data()), packet.size()}};
        return ::writev(fd_, parts, 2) == static_cast<ssize_t>(sizeof header + packet.size());
    }
    if (coalescer_->add(packet))
        return true;
    // The coalescer would not take the packet, so its contents are written out and the packet is
    // offered again. It is added even when the flush failed, but the result then is false.
    const bool flushed = flush();
    return coalescer_->add(packet) && flushed;
}

bool TunDevice::flush() {
    // Set even when there is nothing to write: the call itself shows that the owner flushes, which
    // lets write() begin to gather packets.
    ownerFlushes_ = true;
    if (!coalescer_ || coalescer_->empty())
        return true;
    bool written = true;
    // The pieces of one call together form one write to the interface, header included, and must
    // not be split over several.
    coalescer_->drain([this, &written](std::span<const ByteView> pieces) {
        iovecs_.clear();
        std::size_t total = 0;
        for (const ByteView piece : pieces) {
            iovecs_.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
            total += piece.size();
        }
        const ssize_t put = ::writev(fd_, iovecs_.data(), static_cast<int>(iovecs_.size()));
        // The write has already happened at this point, so an earlier failure does not keep later
        // packets back; it only makes the final result false.
        written = put == static_cast<ssize_t>(total) && written;
    });
    return written;
}

// A partial count is a failure too, since the rest of a packet cannot be sent by a second write.
bool TunDevice::writeNow(ByteView bytes) {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

} // namespace vantor::tunnel
