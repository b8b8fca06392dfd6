/*
 * Hands out addresses as offsets from the first one, preferring those given back over those never
 * used.
 */
#include "tunnel/gateway/address_pool.h"

namespace vantor::tunnel {

AddressPool::AddressPool(Ipv4 first, int size)
    : first_(first), size_(size > 0 ? static_cast<std::uint32_t>(size) : 0), inUse_(size_),
      withheld_(size_) {}

void AddressPool::withhold(Ipv4 address) {
    // An address below `first_` wraps to a huge unsigned offset, so the one bound check rejects
    // both sides.
    const std::uint32_t offset = address - first_;
    if (offset < size_ && !inUse_[offset]) {
        withheld_[offset] = true;
        returned_.erase(offset);
    }
}

std::optional<Ipv4> AddressPool::take() {
    std::uint32_t offset = 0;
    if (!returned_.empty()) {
        offset = *returned_.begin();
        returned_.erase(returned_.begin());
    } else {
        // With three addresses and offset 0 withheld, successive takes yield offset 1, then 2,
        // then nothing.
        while (fresh_ < size_ && withheld_[fresh_])
            ++fresh_;
        if (fresh_ == size_)
            return std::nullopt;
        offset = fresh_++;
    }
    inUse_[offset] = true;
    ++used_;
    return first_ + offset;
}

void AddressPool::release(Ipv4 address) {
    // A second release of the same address stops here, so `used_` never drops twice.
    if (!inUse(address))
        return;
    const std::uint32_t offset = address - first_;
    inUse_[offset] = false;
    --used_;
    returned_.insert(offset);
}

bool AddressPool::inUse(Ipv4 address) const {
    const std::uint32_t offset = address - first_;
    return offset < size_ && inUse_[offset];
}

} // namespace vantor::tunnel
