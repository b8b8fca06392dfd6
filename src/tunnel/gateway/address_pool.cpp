#include "tunnel/gateway/address_pool.h"

namespace vantor::tunnel {

AddressPool::AddressPool(Ipv4 first, int size)
    : first_(first), size_(size > 0 ? static_cast<std::uint32_t>(size) : 0), inUse_(size_) {}

std::optional<Ipv4> AddressPool::take() {
    std::uint32_t offset = 0;
    if (!returned_.empty()) {
        offset = *returned_.begin();
        returned_.erase(returned_.begin());
    } else if (fresh_ < size_) {
        offset = fresh_++;
    } else {
        return std::nullopt;
    }
    inUse_[offset] = true;
    ++used_;
    return first_ + offset;
}

void AddressPool::release(Ipv4 address) {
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
