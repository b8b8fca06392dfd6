#pragma once

#include "support/language.h"

#include <QString>
#include <QStringList>
#include <chrono>

namespace vantor {

// The delay a line shows for a probe's round trip: 90 % of it in whole milliseconds, truncated
// (223 ms shows as 200, 1 ms as 0).
constexpr qint64 shownDelayMs(std::chrono::microseconds rtt) {
    return rtt.count() < 0 ? 0 : rtt.count() * 9 / 10000;
}

// The delay text of a failed probe in the current language.
QString probeFailureText(const Language& language);

// Every failure text a line may show, whatever language was active when it was written.
QStringList probeFailureTexts(const TraditionalConverter& converter);

} // namespace vantor
