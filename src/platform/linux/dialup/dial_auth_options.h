#pragma once

#include "tunnel/ppp/auth_protocol.h"

#include <cstdint>

namespace vantor {

// The authentication protocols a dial may agree on, from an entry's RASEO_* options:
// RequirePAP gives PAP, RequireCHAP CHAP-MD5, RequireMsCHAP2 MS-CHAPv2. RequireMsCHAP (version
// 1) and RequireSPAP / RequireEAP add nothing: the engine does not speak them. An entry naming
// none of the Require* protocols takes the older password rules: RequireMsEncryptedPw allows
// MS-CHAPv2 only, RequireEncryptedPw CHAP-MD5 and MS-CHAPv2, neither all three.
tunnel::AuthSet authSetFromEntryOptions(std::uint32_t options);

} // namespace vantor
