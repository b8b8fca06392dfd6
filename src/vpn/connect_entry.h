#pragma once

#include "support/dialup_port.h"
#include "support/language.h"

#include <QString>

namespace vantor {

// The two ways a line is dialed: mode one PPTP, mode two L2TP (without IPsec).
enum class DialMode { One, Two };

// The dial-up device of the mode, named in the interface language (not the installed system's).
QString dialDeviceName(DialMode mode, const Language& language);

// Strong encryption holds when the enhanced-encryption box is ticked and the device is the
// mode-one device of the current language; in mode two the box has no effect.
bool strongEncryption(bool enhancedBoxTicked, const QString& deviceName, const Language& language);

// The entry every connect starts from: all options off but IP, header compression and the
// remote default gateway; the locale's country; dial all; idle disconnect off.
DialEntry defaultDialEntry(std::uint32_t countryCode);

// The entry for dialing `serverAddress`: device, phone number, strategy, encryption type and the
// authentication options (MS-CHAPv2 only for strong encryption; PAP, CHAP, MS-CHAP and
// MS-CHAPv2 otherwise), from the defaults above.
DialEntry connectEntry(const DialEntry& defaults, DialMode mode, const QString& deviceName,
                       const QString& serverAddress, bool strong);

} // namespace vantor
