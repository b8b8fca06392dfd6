#pragma once

#include "tunnel/base/bytes.h"
#include "tunnel/base/clock.h"

#include <cstring>
#include <memory>

namespace vantor::tunnel {

// One packet in memory it does not own, with room in front of it: every layer on the way out
// (PPP's protocol field, MPPE's header, the L2TP or GRE header) prepends its bytes in place,
// and on the way in a header is skipped by moving the start. So a packet read from the TUN
// interface reaches the socket without being copied, and nothing is allocated per packet: the
// memory is a slot of a batch that lives as long as the link.
class PacketBuffer {
public:
    // Room for the largest headers stacked in front of an IPv4 packet (PPP 4, MPPE 4, GRE 16 or
    // L2TP 8), with spare for alignment.
    static constexpr std::size_t Headroom = 64;

    PacketBuffer() = default;
    PacketBuffer(std::uint8_t* memory, std::size_t capacity)
        : memory_(memory), capacity_(capacity) {
        clear();
    }

    // Empty, with the full headroom in front again.
    void clear() { begin_ = end_ = capacity_ < Headroom ? capacity_ : Headroom; }
    std::uint8_t* data() { return memory_ + begin_; }
    const std::uint8_t* data() const { return memory_ + begin_; }
    std::size_t size() const { return end_ - begin_; }
    bool empty() const { return end_ == begin_; }
    ByteView view() const { return {data(), size()}; }
    std::span<std::uint8_t> span() { return {data(), size()}; }
    std::size_t headroom() const { return begin_; }
    std::size_t tailroom() const { return capacity_ - end_; }

    // Where a packet may be read to: from the start to the end of the memory. setSize() then
    // says how much of it was filled.
    std::span<std::uint8_t> space() { return {data(), capacity_ - begin_}; }
    void setSize(std::size_t size) { end_ = begin_ + (size <= capacity_ - begin_ ? size : 0); }
    // Replaces the contents with a copy of the bytes; false (and empty) when they do not fit.
    bool assign(ByteView bytes) {
        clear();
        if (bytes.size() > tailroom())
            return false;
        if (!bytes.empty())
            std::memcpy(data(), bytes.data(), bytes.size());
        end_ = begin_ + bytes.size();
        return true;
    }

    // Room for `count` bytes in front of the packet, now its first bytes; nullptr (and nothing
    // changed) when the headroom is used up.
    std::uint8_t* prepend(std::size_t count) {
        if (count > begin_)
            return nullptr;
        begin_ -= count;
        return data();
    }
    // Drops `count` bytes from the front (a header read) or all of them when fewer are left.
    void trimFront(std::size_t count) { begin_ = count < size() ? begin_ + count : end_; }
    // Keeps the first `count` bytes (padding after a length field is dropped).
    void truncate(std::size_t count) {
        if (count < size())
            end_ = begin_ + count;
    }

private:
    std::uint8_t* memory_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// A packet buffer with memory of its own, for the rare paths that need one outside a batch (a
// packet given as a view by a caller of the old interfaces); allocated once, reused after.
class OwnedPacketBuffer {
public:
    explicit OwnedPacketBuffer(std::size_t capacity = PacketBuffer::Headroom + 65536)
        : memory_(std::make_unique<std::uint8_t[]>(capacity)), buffer_(memory_.get(), capacity) {}
    PacketBuffer& buffer() { return buffer_; }

private:
    std::unique_ptr<std::uint8_t[]> memory_;
    PacketBuffer buffer_;
};

// Where a carrier hands a finished data packet (an L2TP or GRE datagram, ready for the wire):
// a direct call on the packet path instead of a chain of std::function hops. The receiver may
// keep the buffer's memory until its batch is sent; it must not keep the object.
class DatagramWriter {
public:
    virtual ~DatagramWriter() = default;
    virtual void sendPacket(PacketBuffer& packet) = 0;
};

} // namespace vantor::tunnel
