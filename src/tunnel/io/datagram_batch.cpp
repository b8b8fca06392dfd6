/*
 * Moves datagrams between a socket and fixed slots of memory in batches. Going out, queue() fills
 * slots and flush() passes them to sendSegmented() or sendEach(), which build message headers over
 * the slots; the queue is empty afterwards whatever the outcome. Coming in, receive() fills the
 * slots, and bytes() and segmentSize() then read the lengths, flags and control data the kernel
 * left in the headers, so they describe the latest receive() only.
 */
#include "tunnel/io/datagram_batch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/udp.h>

namespace vantor::tunnel {

namespace {

// The kernel's bounds on one segmented send: at most this many segments, and all of them
// together within one IP datagram's worth of payload.
constexpr std::size_t MaxSegments = 64;
constexpr std::size_t MaxSegmentedBytes = 65000;
constexpr std::size_t ReceiveSlotSize = 65536;

constexpr std::size_t segmentControlSize = CMSG_SPACE(sizeof(std::uint16_t));
constexpr std::size_t groControlSize = CMSG_SPACE(sizeof(int));

} // namespace

DatagramBatch::DatagramBatch(std::size_t slots)
    : memory_(std::make_unique_for_overwrite<std::uint8_t[]>(slots * SlotSize)), peers_(slots),
      hasPeer_(slots), iov_(slots), messages_(slots), control_(slots * segmentControlSize) {
    slots_.reserve(slots);
    for (std::size_t i = 0; i < slots; ++i)
        slots_.emplace_back(memory_.get() + i * SlotSize, SlotSize);
}

// Segmentation starts afresh with each socket, so a refusal met on the previous one is forgotten.
// Whatever is still queued stays and leaves on the new descriptor.
void DatagramBatch::setSocket(int fd, bool udp) {
    fd_ = fd;
    udp_ = udp;
    segment_ = udp;
}

PacketBuffer& DatagramBatch::next() {
    if (count_ == slots_.size())
        flush();
    PacketBuffer& slot = slots_[count_];
    slot.clear();
    return slot;
}

void DatagramBatch::queue(PacketBuffer& datagram, const sockaddr_in* to) {
    if (count_ == slots_.size())
        flush();
    PacketBuffer& slot = slots_[count_];
    // A matching address means the packet was framed in place. Otherwise it is copied, and if
    // assign() fails the datagram is dropped with count_ unchanged, so the slot stays free.
    if (&datagram != &slot && !slot.assign(datagram.view()))
        return;
    hasPeer_[count_] = to != nullptr;
    if (to)
        peers_[count_] = *to;
    ++count_;
}

void DatagramBatch::flush() {
    if (count_ == 0)
        return;
    // Without a socket the queued datagrams are discarded, not kept for a later one.
    if (fd_ >= 0) {
        if (segment_)
            sendSegmented();
        else
            sendEach(0, count_);
    }
    count_ = 0;
}

void DatagramBatch::sendEach(std::size_t first, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Headers are filled from index 0 while slots, iovecs and peers keep their queue index, so
        // a fallback that starts mid-queue reuses the front of messages_.
        const std::size_t k = first + i;
        iov_[k] = {slots_[k].data(), slots_[k].size()};
        msghdr& header = messages_[i].msg_hdr;
        header = {};
        header.msg_iov = &iov_[k];
        header.msg_iovlen = 1;
        if (hasPeer_[k]) {
            header.msg_name = &peers_[k];
            header.msg_namelen = sizeof(sockaddr_in);
        }
    }
    std::size_t sent = 0;
    while (sent < count) {
        const int done =
            ::sendmmsg(fd_, messages_.data() + sent, static_cast<unsigned>(count - sent),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
        // sendmmsg fails only when its first message does; otherwise it returns how many went.
        // With 5 datagrams and 2 accepted, the next call starts at the third; if that is refused,
        // sent becomes 3 and the fourth is tried.
        if (done < 0) {
            if (errno == EINTR)
                continue;
            ++sent; // this one is refused (no buffer, no route): it is dropped, the rest go on
            continue;
        }
        sent += static_cast<std::size_t>(done);
    }
}

void DatagramBatch::sendSegmented() {
    std::size_t messages = 0;
    std::size_t first = 0;
    // Runs are cut where the peer or the size changes; a shorter datagram may end a run.
    while (first < count_) {
        const std::size_t size = slots_[first].size();
        std::size_t end = first + 1;
        std::size_t total = size;
        // The kernel cuts at one fixed size, so only the last datagram of a run may be shorter;
        // the test on slots_[end - 1] closes the run after such a one. Sizes 1200, 1200, 500, 1200
        // give a run of three with 2900 bytes, then a run of one.
        while (end < count_ && end - first < MaxSegments && slots_[end - 1].size() == size &&
               slots_[end].size() <= size && total + slots_[end].size() <= MaxSegmentedBytes &&
               hasPeer_[end] == hasPeer_[first] &&
               (!hasPeer_[first] || (peers_[end].sin_addr.s_addr == peers_[first].sin_addr.s_addr &&
                                     peers_[end].sin_port == peers_[first].sin_port))) {
            total += slots_[end].size();
            ++end;
        }
        for (std::size_t k = first; k < end; ++k)
            iov_[k] = {slots_[k].data(), slots_[k].size()};
        msghdr& header = messages_[messages].msg_hdr;
        header = {};
        header.msg_iov = &iov_[first];
        header.msg_iovlen = end - first;
        if (hasPeer_[first]) {
            header.msg_name = &peers_[first];
            header.msg_namelen = sizeof(sockaddr_in);
        }
        // A lone datagram gets no control data, and its zero msg_controllen is how the error path
        // below tells it from a segmented one.
        if (end - first > 1) {
            std::uint8_t* control = control_.data() + messages * segmentControlSize;
            std::memset(control, 0, segmentControlSize);
            // CMSG_FIRSTHDR reads both of these fields, so they are set before it is used.
            header.msg_control = control;
            header.msg_controllen = segmentControlSize;
            cmsghdr* cmsg = CMSG_FIRSTHDR(&header);
            cmsg->cmsg_level = SOL_UDP;
            cmsg->cmsg_type = UDP_SEGMENT;
            cmsg->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            const auto segment = static_cast<std::uint16_t>(size);
            std::memcpy(CMSG_DATA(cmsg), &segment, sizeof segment);
        }
        ++messages;
        first = end;
    }
    std::size_t sent = 0;
    while (sent < messages) {
        const int done =
            ::sendmmsg(fd_, messages_.data() + sent, static_cast<unsigned>(messages - sent),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done >= 0) {
            sent += static_cast<std::size_t>(done);
            continue;
        }
        if (errno == EINTR)
            continue;
        const bool segmented = messages_[sent].msg_hdr.msg_controllen != 0;
        if (segmented && (errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP ||
                          errno == EIO || errno == EMSGSIZE)) {
            // The kernel or the device will not segment: the rest goes one datagram each, and
            // so does everything after.
            segment_ = false;
            // An iov_ entry has the same index as its datagram, so the pointer difference gives
            // the first unsent one. If the refused run starts at 3 of 10, sendEach(3, 7) sends the
            // rest and repeats nothing. The index must be taken before sendEach() overwrites
            // messages_.
            const auto* firstIov = messages_[sent].msg_hdr.msg_iov;
            const auto from = static_cast<std::size_t>(firstIov - iov_.data());
            sendEach(from, count_ - from);
            return;
        }
        ++sent; // refused (no buffer, no route): dropped, as a lone send would be
    }
}

DatagramReceiver::DatagramReceiver(std::size_t slots)
    : memory_(std::make_unique_for_overwrite<std::uint8_t[]>(slots * ReceiveSlotSize)),
      peers_(slots), iov_(slots), messages_(slots), control_(slots * groControlSize) {}

bool DatagramReceiver::enableCoalescing(int fd) {
    const int on = 1;
    return ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
}

std::size_t DatagramReceiver::receive(int fd) {
    // Cleared first, so forEach() sees nothing when the read fails.
    filled_ = 0;
    const std::size_t slots = messages_.size();
    for (std::size_t i = 0; i < slots; ++i) {
        iov_[i] = {memory_.get() + i * ReceiveSlotSize, ReceiveSlotSize};
        msghdr& header = messages_[i].msg_hdr;
        // recvmmsg overwrites the name and control lengths and the flags, so the headers are
        // rebuilt before every read.
        header = {};
        header.msg_name = &peers_[i];
        header.msg_namelen = sizeof(sockaddr_in);
        header.msg_iov = &iov_[i];
        header.msg_iovlen = 1;
        header.msg_control = control_.data() + i * groControlSize;
        header.msg_controllen = groControlSize;
        messages_[i].msg_len = 0;
    }
    for (;;) {
        const int got =
            ::recvmmsg(fd, messages_.data(), static_cast<unsigned>(slots), MSG_DONTWAIT, nullptr);
        if (got >= 0) {
            filled_ = static_cast<std::size_t>(got);
            return filled_;
        }
        // An error queued by an earlier send; the datagrams behind it are still there.
        if (errno == EINTR || errno == ECONNREFUSED || errno == EHOSTUNREACH ||
            errno == ENETUNREACH)
            continue;
        return 0;
    }
}

// The view points into memory_, whose contents last until the next receive(). An empty view makes
// forEach() skip the slot.
ByteView DatagramReceiver::bytes(std::size_t i) const {
    // A datagram longer than the slot was cut short: it is not the datagram that was sent.
    if (messages_[i].msg_hdr.msg_flags & MSG_TRUNC)
        return {};
    return {memory_.get() + i * ReceiveSlotSize, messages_[i].msg_len};
}

std::size_t DatagramReceiver::segmentSize(std::size_t i) const {
    // At least 1, so that forEach() can never be given a step of zero.
    const std::size_t whole = std::max<std::size_t>(messages_[i].msg_len, 1);
    const msghdr& header = messages_[i].msg_hdr;
    for (const cmsghdr* cmsg = CMSG_FIRSTHDR(&header); cmsg;
         cmsg = CMSG_NXTHDR(const_cast<msghdr*>(&header), const_cast<cmsghdr*>(cmsg))) {
        // With 3000 bytes in the slot and a reported size of 1200, forEach() hands out 1200, 1200
        // and 600.
        if (cmsg->cmsg_level == SOL_UDP && cmsg->cmsg_type == UDP_GRO) {
            int size = 0;
            std::memcpy(&size, CMSG_DATA(cmsg), sizeof size);
            return size > 0 ? static_cast<std::size_t>(size) : whole;
        }
    }
    return whole;
}

} // namespace vantor::tunnel
