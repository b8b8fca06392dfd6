#pragma once

#include "support/language.h"

#include <QString>
#include <cstdint>

namespace vantor {

// Whether a link state read from the dial-up layer is a dial error the monitor acts on (602 to
// 1000; 601 is a failed status query and means nothing yet).
bool isDialFailure(int linkState);

// Why a dial failed, for the user: the reason of the error code in the current language.
QString dialFailureReason(int code, const Language& language);
// The status text of a failed dial: "Error:691 Username or password cannot be verified".
QString dialFailureText(int code, const Language& language);

// Bytes as whole kilobytes (1000 bytes), halves rounded to the even neighbour.
std::uint64_t roundedKilobytes(std::uint64_t bytes);
// Online time as "hh:nn:ss", the time of day of the difference: it wraps after 24 hours.
QString onlineTimeText(std::int64_t milliseconds);
// "Data:12KB/340KB  Time:00:05:07" in the current language.
QString statisticsLine(std::uint64_t bytesSent, std::uint64_t bytesReceived,
                       std::int64_t onlineMilliseconds, const Language& language);

} // namespace vantor
