#pragma once

#include "support/ip_helper_tables.h"

#include <QByteArray>
#include <QString>

namespace vantor {

// "%3d." for every octet, first octet first, without the final dot: always 15 characters
// ("10.0.0.1" is " 10.  0.  0.  1").
QString addressToText(Ipv4Raw address);

// The text cut at "." into four pieces from the left (a missing piece is empty). Each piece in
// turn, read as a decimal number (leading spaces allowed), makes the value (value >> 8) |
// (piece << 24), so the first piece ends in the lowest byte; a piece that is not a number resets
// the value to 0 and the next piece continues from there.
Ipv4Raw textToAddress(const QString& text);

// Whether the text is four decimal octets 0 to 255 joined by dots ("10.0.0.1").
bool isDottedQuad(const QString& text);

// Upper-case hex pairs joined by "-", at most 8 bytes; no bytes give "00-00-00-00-00-00".
QString hardwareAddressText(const QByteArray& address);

// The plain dotted text of an address ("10.0.0.1").
QString plainAddressText(Ipv4Raw address);

} // namespace vantor
