#pragma once

#include "store.h"
#include "support/settings.h"

#include <QString>
#include <vector>

namespace vantor::refserver {

// The language of a request, from the "_en" / "_tw" suffix of its path.
enum class Language { Simplified, English, Traditional };

// The INI catalogue: one section per area, one "name=value" per line, the value
// "encoded address,online rate,line id,mark number,0". English names on English requests;
// Traditional requests get the Simplified names, which the client converts itself.
QString catalogueText(const std::vector<AreaRecord>& areas, const std::vector<LineRecord>& lines,
                      Language language, const ProtocolSettings& protocol);

// The line-details answer for a line, by its setting: the own-account marker, the issued dial
// user and password joined by the credential separator, or a piece and the dial user joined by
// the user separator. `accountName` replaces "{user}" in the line's dial user.
QString lineDetailsAnswer(const LineRecord& line, const QString& accountName,
                          const ProtocolSettings& protocol);

} // namespace vantor::refserver
