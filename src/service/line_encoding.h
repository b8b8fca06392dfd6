#pragma once

#include "support/settings.h"

#include <QString>

class QRandomGenerator;

namespace vantor {

// The inverse encoders, as the account service produces the fields the client decodes. They take
// Latin-1 texts (ASCII in practice), because the decoders yield one character per byte: a
// character above U+00FF is encoded as "?" and does not come back unchanged.

// A line address to field 1 of a catalogue line value: decodeLineAddress gives it back.
QString encodeLineAddress(const QString& address, const ProtocolSettings& protocol);

// A dial password to the password piece of a line-details reply: decodeCredential gives it back.
// The characters the decoder removes are filled with Base64-alphabet characters drawn from
// `filler`, or with "A" when no generator is given (reproducible output).
QString encodeCredential(const QString& password, const ProtocolSettings& protocol,
                         QRandomGenerator* filler = nullptr);

// A dial user name to the first piece of a line-details reply: standard Base64 applied twice.
QString encodeDialUser(const QString& user);

} // namespace vantor
