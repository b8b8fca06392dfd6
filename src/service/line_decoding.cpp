/*
 * Turns two encoded service fields back into plain text by running exchange passes whose block
 * lengths come from the settings, each pass working on the output of the one before.
 */
#include "service/line_decoding.h"

#include "service/base64_text.h"
#include "service/exchange_pass.h"

#include <algorithm>

namespace vantor {

QString decodeLineAddress(const QString& field, const ProtocolSettings& protocol) {
    QString text = field;
    for (const int blockLength : protocol.addressPasses)
        text = exchangePass(text, blockLength);
    return text;
}

int credentialDropBeforePass(const ProtocolSettings& protocol, qsizetype passIndex) {
    // With credentialDropBefore 2 and credentialDropCount 3, index 1 gives 1 + 1 == 2 and drops
    // three characters; index 0 drops none.
    return passIndex + 1 == protocol.credentialDropBefore
               ? std::max(0, protocol.credentialDropCount)
               : 0;
}

QString decodeCredential(const QString& piece, const ProtocolSettings& protocol) {
    QString text = piece;
    for (int i = 0; i < protocol.credentialBase64Decodes; ++i)
        text = base64Decode(text);
    for (qsizetype pass = 0; pass < protocol.credentialPasses.size(); ++pass) {
        text.remove(0, credentialDropBeforePass(protocol, pass));
        text = exchangePass(text, protocol.credentialPasses.at(pass));
    }
    return text;
}

} // namespace vantor
