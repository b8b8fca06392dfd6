#pragma once

#include <QString>

namespace vantor {

// The block exchange of the line decoding with block length L: characters L+1 to 2L, then 1 to
// L, then the rest. A text of at most L characters is unchanged; one shorter than 2L is rotated
// left by L. A block length below 1 leaves every text unchanged.
QString exchangeBlocks(const QString& text, int blockLength);

// The inverse of exchangeBlocks for every length: restoreBlocks(exchangeBlocks(s, L), L) == s.
// For texts of at least 2L characters the exchange is its own inverse; between L and 2L it is a
// rotation, undone by rotating the other way.
QString restoreBlocks(const QString& text, int blockLength);

// One exchange pass of the decoding: exchangeBlocks, then base64Decode.
QString exchangePass(const QString& text, int blockLength);

// The inverse of exchangePass for Latin-1 texts: base64Encode, then restoreBlocks.
QString encodeExchangePass(const QString& latin1Text, int blockLength);

} // namespace vantor
