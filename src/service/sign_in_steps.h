#pragma once

#include "service/sign_in_results.h"
#include "service/sign_in_texts.h"
#include "support/settings.h"

#include <QString>

namespace vantor {

class ServiceRequests;

// What the version check found in the network check's announcement.
enum class UpdateAnnouncement {
    None,      // no newer client: sign in without a word
    Optional,  // a newer client: the user is told and may go on
    Mandatory, // a newer client that must be installed: no sign-in follows
};

// How the service answered the sign-in post.
enum class SignInVerdict { Accepted, NoReply, WrongPassword, Expired, TrialUsedUp };

// The steps of a sign-in that ask the service and fill the sign-in results, in the order the
// caller runs them: derive the keys, the network check, the version check, the sign-in post,
// then (on success) accept and fetch the catalogue. What the user sees of each outcome (boxes,
// status line, printed lines) is the caller's; the sign-in window and the headless line changer
// both drive these steps, so neither holds a copy of the sequence.
class SignInSteps {
public:
    SignInSteps(ServiceRequests& service, SignInResults& results, const ProtocolSettings& protocol)
        : m_service(service), m_results(results), m_protocol(protocol) {}

    // Name key, password key and catalogue token from the trimmed user name and password.
    void deriveKeys(const QString& user, const QString& password);

    // The check host, then the system host; the one that answers decides the nodes, and its
    // reply fills the public and bypass addresses, the announcement and the rotation flag.
    // False when neither answered.
    bool networkCheck();

    // Only the one announced update is newer than this client; a newer one resets the update
    // reminder count, and its update mode "3" makes it mandatory.
    UpdateAnnouncement versionCheck();

    // The sign-in post with the trimmed user name and password (one retry on the fallback node);
    // the reply compared exactly with the service's three words. `reply` receives it.
    SignInVerdict signIn(const QString& user, const QString& password, QString& reply);

    // A sign-in the service accepted: the signed-in flag, the account windows' addresses on the
    // main node of this moment, the account and its summary.
    void accept(const QString& user, const QString& password, const QString& reply);

    // The catalogue for the signed-in user (token from deriveKeys), empty reply included.
    void fetchCatalogue(const QString& user);

private:
    ServiceRequests& m_service;
    SignInResults& m_results;
    const ProtocolSettings& m_protocol;
};

// The text shown for a refused or failed sign-in post (none for Accepted).
const SignInText* signInRefusalText(SignInVerdict verdict);

} // namespace vantor
