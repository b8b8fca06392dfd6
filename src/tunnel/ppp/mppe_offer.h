#pragma once

#include "tunnel/ppp/ccp.h"

namespace vantor::tunnel {

// What a server offers its callers in CCP: no MPPE, or MPPE (40 or 128 bits) in stateless
// mode, stateful mode, or either. Offered, not required: a caller that wants none runs clear.
enum class MppeOffer { None, Stateless, Stateful, Either };

inline CcpConfig ccpConfigFor(MppeOffer offer) {
    CcpConfig config;
    config.policy = offer == MppeOffer::None ? EncryptionPolicy::None : EncryptionPolicy::Optional;
    config.allowStateless = offer == MppeOffer::Stateless || offer == MppeOffer::Either;
    config.allowStateful = offer == MppeOffer::Stateful || offer == MppeOffer::Either;
    return config;
}

} // namespace vantor::tunnel
