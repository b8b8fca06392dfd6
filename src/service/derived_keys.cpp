#include "service/derived_keys.h"

#include "service/md5_hex.h"

#include <algorithm>

namespace vantor {

SignInKeys deriveSignInKeys(const QString& user, const QString& password,
                            const ProtocolSettings& protocol) {
    SignInKeys keys;
    keys.nameKey = md5Hex(md5Hex(user) + protocol.saltA);
    keys.passwordKey = md5Hex(md5Hex(password) + protocol.saltB);
    // A cut beyond the digest leaves an empty text, whose digest still gives 8 digits.
    const QString cut = md5Hex(md5Hex(user + password)).mid(std::max(0, protocol.tokenCut));
    keys.catalogueToken = md5Hex(cut).left(8);
    return keys;
}

CheckKeys deriveCheckKeys(const QString& nameKey, const QString& passwordKey,
                          const ProtocolSettings& protocol) {
    CheckKeys keys;
    keys.firstKey = md5Hex(nameKey + passwordKey + protocol.saltC);
    keys.secondKey = md5Hex(keys.firstKey + protocol.saltD);
    return keys;
}

QString checkCode(const QString& firstKey, const QString& secondKey,
                  const ProtocolSettings& protocol) {
    return md5Hex(firstKey + protocol.codeDigits + secondKey);
}

} // namespace vantor
