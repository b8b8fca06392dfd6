#pragma once

#include "support/settings.h"
#include "vpn/connection_record.h"

#include <QString>
#include <optional>

namespace vantor {

struct DialLogin {
    QString userName;
    QString password;
    CredentialSource source = CredentialSource::OwnAccount;
};

// Lines marked "1" dial with the account itself, lines marked "3" to "7" with the account behind
// the line's realm prefix ("ravelmesh0" + mark + "\"); for any other mark (also an empty one)
// the service must be asked, and nothing is returned.
std::optional<DialLogin> accountLoginForMark(const QString& mark, const QString& account,
                                             const QString& password);

// What the line-details answer of the service says.
struct LineDetails {
    enum class Verdict {
        Empty,      // no answer: the service is busy or the network poor
        NoUserName, // an answer that names nobody to dial as
        Login,      // dial with `login`
    };
    Verdict verdict = Verdict::Empty;
    DialLogin login;
};

// Reads the whole answer text: exactly the own-account marker means the account itself; a
// non-empty second piece at the credential separator gives the issued user (Base64 twice) and
// password (the credential decoding); otherwise the second piece at the user separator is the
// user (Base64 twice) dialing with the account password.
LineDetails readLineDetails(const QString& answer, const QString& account, const QString& password,
                            const ProtocolSettings& protocol);

} // namespace vantor
