#pragma once

#include "tunnel/base/bytes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vantor::tunnel {

// The authentication protocols a link may agree on in LCP's Authentication-Protocol option.
// MS-CHAP version 1 (CHAP algorithm 0x80) is deliberately absent: it is refused like any
// protocol outside the accepted set.
enum class AuthProtocol { None, Pap, ChapMd5, MsChapV2 };

const char* authProtocolName(AuthProtocol protocol);

// The protocols one side agrees to use.
struct AuthSet {
    bool pap = false;
    bool chapMd5 = false;
    bool msChapV2 = false;

    bool contains(AuthProtocol protocol) const;
    bool empty() const { return !pap && !chapMd5 && !msChapV2; }
    // The strongest member (MS-CHAPv2, then CHAP-MD5, then PAP), or None.
    AuthProtocol strongest() const;
    // All members, strongest first.
    std::vector<AuthProtocol> inPreferenceOrder() const;
};

// The value of the Authentication-Protocol option for a protocol, and back. An unknown or
// malformed value (EAP, MS-CHAP v1, SPAP...) reads as nothing.
Bytes authOptionValue(AuthProtocol protocol);
std::optional<AuthProtocol> authProtocolFromOption(ByteView value);

} // namespace vantor::tunnel
