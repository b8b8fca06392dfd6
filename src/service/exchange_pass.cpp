#include "service/exchange_pass.h"

#include "service/base64_text.h"

namespace vantor {

QString exchangeBlocks(const QString& text, int blockLength) {
    if (blockLength < 1 || text.size() <= blockLength)
        return text;
    return text.mid(blockLength, blockLength) + text.left(blockLength) +
           text.mid(2 * qsizetype(blockLength));
}

QString restoreBlocks(const QString& text, int blockLength) {
    if (blockLength < 1 || text.size() <= blockLength)
        return text;
    if (text.size() >= 2 * qsizetype(blockLength))
        return exchangeBlocks(text, blockLength);
    // The exchanged text starts with the tail of the original after its first L characters.
    const qsizetype tail = text.size() - blockLength;
    return text.mid(tail) + text.left(tail);
}

QString exchangePass(const QString& text, int blockLength) {
    return base64Decode(exchangeBlocks(text, blockLength));
}

QString encodeExchangePass(const QString& latin1Text, int blockLength) {
    return restoreBlocks(base64Encode(latin1Text), blockLength);
}

} // namespace vantor
