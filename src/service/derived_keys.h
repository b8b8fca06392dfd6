#pragma once

#include "support/settings.h"

#include <QString>

namespace vantor {

// Values derived from the account's credentials at sign-in. Kept in memory for the run only;
// never logged or stored.
struct SignInKeys {
    QString nameKey;        // 32 hex digits
    QString passwordKey;    // 32 hex digits
    QString catalogueToken; // 8 hex digits, the `viewstr` of the catalogue requests
};

// The keys of the check code, derived at the main window's first show.
struct CheckKeys {
    QString firstKey;  // 32 hex digits
    QString secondKey; // 32 hex digits
};

// `user` and `password` are taken as given: the caller passes the trimmed texts of the sign-in
// edits. Empty texts still give the values of empty texts.
SignInKeys deriveSignInKeys(const QString& user, const QString& password,
                            const ProtocolSettings& protocol);

CheckKeys deriveCheckKeys(const QString& nameKey, const QString& passwordKey,
                          const ProtocolSettings& protocol);

// The `checkcode` field of the line-details post; the same for every connect of a run.
QString checkCode(const QString& firstKey, const QString& secondKey,
                  const ProtocolSettings& protocol);

} // namespace vantor
