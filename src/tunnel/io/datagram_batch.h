#pragma once

#include "tunnel/base/packet_buffer.h"

#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace vantor::tunnel {

// The datagrams one wake-up sends on a socket, gathered so that they leave in one system call
// (sendmmsg) instead of one each. Each slot is a packet buffer with headroom: a packet read into
// the slot next() gives is framed there and queued without a copy. On a UDP socket, a run of
// equal-sized datagrams to one peer goes as one segmented send (UDP_SEGMENT): the kernel cuts
// it into exactly those datagrams, so what reaches the wire is the same, only cheaper. All
// memory is taken once; sending allocates nothing.
class DatagramBatch {
public:
    static constexpr std::size_t DefaultSlots = 64;
    static constexpr std::size_t SlotSize = PacketBuffer::Headroom + 65536;
    explicit DatagramBatch(std::size_t slots = DefaultSlots);
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    // The socket the batch goes out on (not owned); `udp` allows segmented sends.
    void setSocket(int fd, bool udp);
    // An empty buffer in the next free slot, to read a packet into and frame in place; the same
    // slot again until something is queued. A full batch is sent first.
    PacketBuffer& next();
    // Queues a datagram to `to` (nullptr: the socket's connected peer). The buffer next() gave
    // is taken as it is; any other packet is copied into a slot.
    void queue(PacketBuffer& datagram, const sockaddr_in* to);
    // Sends what is queued. Datagrams the kernel refuses (a full buffer, no route) are dropped,
    // as a lone send would drop them.
    void flush();
    std::size_t queued() const { return count_; }
    // Whether segmented sends are on: off after the kernel refused one, or when never allowed.
    bool segmenting() const { return segment_; }
    void setSegmenting(bool on) { segment_ = on && udp_; }

private:
    // Sends datagrams [first, first + count) with one message per datagram.
    void sendEach(std::size_t first, std::size_t count);
    // Sends the queue as runs (equal size, one peer) of segmented messages.
    void sendSegmented();

    int fd_ = -1;
    bool udp_ = false;
    bool segment_ = false;
    std::size_t count_ = 0;
    std::unique_ptr<std::uint8_t[]> memory_;
    std::vector<PacketBuffer> slots_;
    std::vector<sockaddr_in> peers_;
    std::vector<bool> hasPeer_;
    std::vector<iovec> iov_;
    std::vector<mmsghdr> messages_;
    std::vector<std::uint8_t> control_; // one UDP_SEGMENT cmsg per message
};

// The datagrams waiting on a socket, read in one system call (recvmmsg) into slots of fixed
// memory. On a UDP socket the kernel may hand several datagrams of one peer coalesced in one
// slot (UDP_GRO); they are split again by the segment size it reports, so each is seen as the
// datagram it was on the wire.
class DatagramReceiver {
public:
    static constexpr std::size_t DefaultSlots = 32;
    explicit DatagramReceiver(std::size_t slots = DefaultSlots);
    DatagramReceiver(const DatagramReceiver&) = delete;
    DatagramReceiver& operator=(const DatagramReceiver&) = delete;

    // Asks the kernel to coalesce received UDP datagrams; false when it refuses (older kernels).
    static bool enableCoalescing(int fd);

    // Reads what waits, up to the slots; how many slots were filled (0: nothing waited). Errors
    // a UDP socket reports for earlier sends (an ICMP unreachable) are passed over.
    std::size_t receive(int fd);
    // Slot `i` of the last receive: its bytes, where they came from, and the size of each
    // datagram in it (its whole size when it holds one).
    ByteView bytes(std::size_t i) const;
    const sockaddr_in& from(std::size_t i) const { return peers_[i]; }
    std::size_t segmentSize(std::size_t i) const;

    // Calls `each(datagram, from)` for every datagram of the last receive, in order.
    template <class Each> void forEach(Each&& each) const {
        for (std::size_t i = 0; i < filled_; ++i) {
            const ByteView all = bytes(i);
            const std::size_t step = segmentSize(i);
            for (std::size_t at = 0; at < all.size(); at += step)
                each(all.subspan(at, std::min(step, all.size() - at)), peers_[i]);
        }
    }

private:
    std::size_t filled_ = 0;
    std::unique_ptr<std::uint8_t[]> memory_;
    std::vector<sockaddr_in> peers_;
    std::vector<iovec> iov_;
    std::vector<mmsghdr> messages_;
    std::vector<std::uint8_t> control_;
};

} // namespace vantor::tunnel
