#pragma once

#include <QString>

namespace vantor {

// MD5 (RFC 1321) of the UTF-8 bytes of the text as 32 lower-case hexadecimal digits.
QString md5Hex(const QString& text);

} // namespace vantor
