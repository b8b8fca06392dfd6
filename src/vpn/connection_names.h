#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

namespace vantor {

// The phonebook entry of one connect, named after the local time: month and day with two
// digits, then hour, minute, second and milliseconds without leading zeros ("mmddhnszz").
QString connectEntryName(const QDateTime& localTime);

// The identifier the status reports carry: the time as "yyyymmddhnszz" (the same rules) and 8
// decimal digits drawn by `digit` (0 to 9 each).
QString connectionIdentifier(const QDateTime& localTime, const std::function<int()>& digit);

// A uniformly drawn decimal digit from the system's random source.
int randomDigit();

} // namespace vantor
