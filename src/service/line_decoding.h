#pragma once

#include "support/settings.h"

#include <QString>

namespace vantor {

// Field 1 of a catalogue line value to the line address (dotted quad or host name): the exchange
// passes of `addressPasses`, in that order.
QString decodeLineAddress(const QString& field, const ProtocolSettings& protocol);

// The password piece of a line-details reply to the dial password: `credentialBase64Decodes`
// plain Base64 decodes, then the exchange passes of `credentialPasses` in order, where
// `credentialDropCount` leading characters are removed before the pass numbered
// `credentialDropBefore` (from 1). A number outside the passes removes nothing.
QString decodeCredential(const QString& piece, const ProtocolSettings& protocol);

// How many leading characters are removed before the credential pass with the 0-based index
// `passIndex`: the drop count there (never negative), 0 elsewhere.
int credentialDropBeforePass(const ProtocolSettings& protocol, qsizetype passIndex);

} // namespace vantor
