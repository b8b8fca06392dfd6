#include "tunnel/crypto/chap_md5.h"

namespace vantor::tunnel {

Md5Digest chapMd5Response(std::uint8_t identifier, std::string_view secret, ByteView challenge) {
    const std::uint8_t id[1] = {identifier};
    return md5({ByteView(id), viewOf(secret), challenge});
}

} // namespace vantor::tunnel
