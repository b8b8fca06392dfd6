#pragma once

#include "tunnel/crypto/crypto.h"

#include <string_view>

namespace vantor::tunnel {

// The CHAP response value with MD5 (RFC 1994): MD5 over the packet identifier, the shared
// secret and the challenge value.
Md5Digest chapMd5Response(std::uint8_t identifier, std::string_view secret, ByteView challenge);

} // namespace vantor::tunnel
