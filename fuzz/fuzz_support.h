#pragma once

// What the fuzz targets share: a reader that cuts the fuzzer's bytes into the messages a state
// machine receives one after another, and a random source that makes every run repeatable.
#include "tunnel/base/bytes.h"
#include "tunnel/base/clock.h"
#include "tunnel/base/random_source.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vantor::fuzz {

// The input is read as a few leading choice bytes, then messages of the form
// [length: 2 bytes, big-endian][that many bytes]; a last message shorter than its length takes
// what is left. The corpus files under fuzz/corpus are written in this form.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t choice() {
        if (offset_ >= size_)
            return 0;
        return data_[offset_++];
    }

    std::optional<tunnel::ByteView> message() {
        if (size_ - offset_ < 2)
            return std::nullopt;
        std::size_t length = (std::size_t{data_[offset_]} << 8) | data_[offset_ + 1];
        offset_ += 2;
        if (length > size_ - offset_)
            length = size_ - offset_;
        const tunnel::ByteView view(data_ + offset_, length);
        offset_ += length;
        return view;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

// The same bytes every time, so a crash found once is found again from its input.
inline tunnel::RandomSource fixedRandom() {
    return [](std::span<std::uint8_t> out) {
        std::uint8_t next = 0x11;
        for (std::uint8_t& b : out)
            b = next += 0x22;
    };
}

// A clock the target steps: between messages by a choice of the input, so timers fire too.
struct SteppedClock {
    tunnel::TimePoint now{std::chrono::seconds(1000)};
    void step(std::uint8_t amount) {
        now += std::chrono::milliseconds(std::uint32_t{amount} * 250);
    }
};

} // namespace vantor::fuzz
