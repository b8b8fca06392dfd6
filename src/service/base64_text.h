#pragma once

#include <QString>

namespace vantor {

// The Base64 decoder of the service protocol (standard alphabet A-Z a-z 0-9 + /). At most two
// trailing "=" are ignored; the rest is decoded in groups of four characters to three bytes, a
// remainder of two or three characters gives one or two bytes and a single one gives nothing.
// Characters outside the alphabet (line breaks, spaces, an inner "=") are not skipped: they count
// as the value 0. Each byte becomes the character with the same code, U+0000 to U+00FF; the
// bytes are never read as UTF-8. Never fails: malformed input gives a wrong text.
QString base64Decode(const QString& text);

// Standard padded Base64 of the Latin-1 bytes of the text, so that base64Decode gives the text
// back. Meant for Latin-1 texts (ASCII in practice); a character above U+00FF has no Latin-1 byte
// and is encoded as "?", so such a text does not come back unchanged.
QString base64Encode(const QString& latin1Text);

} // namespace vantor
