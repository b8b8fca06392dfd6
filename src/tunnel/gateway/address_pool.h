#pragma once

#include "tunnel/ppp/ipcp.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace vantor::tunnel {

// The callers' addresses: `size` of them from `first` on, the lowest free one handed out
// first, so a caller that dials again usually gets the address it had. Taking and giving back
// cost the logarithm of the addresses given back, not a walk over the pool: a gateway with a
// thousand callers hands out the next as fast as the first.
class AddressPool {
public:
    AddressPool() = default;
    AddressPool(Ipv4 first, int size);

    // An address of the pool that is never handed out: the gateway's own end or a DNS server it
    // names to callers, which a caller given the same address would shadow.
    void withhold(Ipv4 address);
    std::optional<Ipv4> take();
    // An address of the pool that is in use becomes free; anything else is ignored.
    void release(Ipv4 address);
    bool inUse(Ipv4 address) const;
    int used() const { return used_; }

private:
    Ipv4 first_ = 0;
    std::uint32_t size_ = 0;
    // Offsets from `first_`: those below `fresh_` have been handed out at some time; the ones
    // of them that came back wait in `returned_`.
    std::uint32_t fresh_ = 0;
    std::set<std::uint32_t> returned_;
    std::vector<bool> inUse_;
    std::vector<bool> withheld_;
    int used_ = 0;
};

} // namespace vantor::tunnel
