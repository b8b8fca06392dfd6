/*
 * Turns an entry's option bits into the protocols a dial may offer; LinuxDialup::dial refuses a
 * dial whose set comes out empty.
 */
#include "platform/linux/dialup/dial_auth_options.h"

#include "support/dialup_port.h"

namespace vantor {

tunnel::AuthSet authSetFromEntryOptions(std::uint32_t options) {
    constexpr std::uint32_t protocolBits = ras::RASEO_RequirePAP | ras::RASEO_RequireCHAP |
                                           ras::RASEO_RequireMsCHAP | ras::RASEO_RequireMsCHAP2 |
                                           ras::RASEO_RequireSPAP | ras::RASEO_RequireEAP;
    tunnel::AuthSet set;
    // One explicit protocol bit, even for a protocol the engine lacks, shuts off the password
    // rules below: RequireEAP alone leaves pap, chapMd5 and msChapV2 all false.
    if (options & protocolBits) {
        set.pap = options & ras::RASEO_RequirePAP;
        set.chapMd5 = options & ras::RASEO_RequireCHAP;
        set.msChapV2 = options & ras::RASEO_RequireMsCHAP2;
    } else if (options & ras::RASEO_RequireMsEncryptedPw) {
        set.msChapV2 = true;
    } else if (options & ras::RASEO_RequireEncryptedPw) {
        set.chapMd5 = set.msChapV2 = true;
    } else {
        set.pap = set.chapMd5 = set.msChapV2 = true;
    }
    return set;
}

} // namespace vantor
