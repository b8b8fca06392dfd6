/*
 * Splits the sign-in into steps that share m_results and the nodes held by m_service. networkCheck
 * sets the nodes that signIn posts to and the version fields that versionCheck reads. signIn only
 * classifies the reply; accept records it. deriveKeys has to run before fetchCatalogue, which
 * sends the catalogue token.
 */
#include "service/sign_in_steps.h"

#include "service/network_check_reply.h"
#include "service/service_requests.h"
#include "support/client_version.h"

namespace vantor {

void SignInSteps::deriveKeys(const QString& user, const QString& password) {
    m_results.keys = deriveSignInKeys(user, password, m_protocol);
}

bool SignInSteps::networkCheck() {
    const NetworkCheck check = m_service.networkCheck();
    // Returns before anything is written, so the nodes and results of an earlier check stay in
    // place.
    if (check.source == CheckSource::None)
        return false;
    const NetworkCheckReply reply = parseNetworkCheckReply(check.reply);
    m_service.adoptNodes(check.source, reply.node);
    m_results.publicAddress = reply.publicAddress;
    m_results.bypassAddress = reply.bypassAddress;
    m_results.announcedVersion = reply.version;
    m_results.updateMode = reply.updateMode;
    m_results.downloadAddress = reply.downloadAddress;
    m_results.rotationFlag = reply.rotationFlag;
    return true;
}

UpdateAnnouncement SignInSteps::versionCheck() {
    // An update is announced only when the two texts are equal; there is no ordering of versions.
    // Any mode other than "3", an empty one included, makes it optional.
    if (m_results.announcedVersion != updateVersion())
        return UpdateAnnouncement::None;
    m_results.updateReminderCount = 0;
    return m_results.updateMode == QLatin1String("3") ? UpdateAnnouncement::Mandatory
                                                      : UpdateAnnouncement::Optional;
}

SignInVerdict SignInSteps::signIn(const QString& user, const QString& password, QString& reply) {
    reply = m_service.signIn(user, password);
    if (reply.isEmpty())
        return SignInVerdict::NoReply;
    // Exact comparisons: "Error" or "error\n" is an account summary like any other text.
    if (reply == QLatin1String("error"))
        return SignInVerdict::WrongPassword;
    if (reply == QLatin1String("expire"))
        return SignInVerdict::Expired;
    if (reply == QLatin1String("useup"))
        return SignInVerdict::TrialUsedUp;
    return SignInVerdict::Accepted;
}

// Meant for an Accepted verdict, with the reply that signIn handed out; the verdict is not checked
// again here.
void SignInSteps::accept(const QString& user, const QString& password, const QString& reply) {
    m_results.signedIn = true;
    m_service.storeAccountWindowUrls();
    m_results.user = user;
    m_results.password = password;
    m_results.summary = reply;
}

void SignInSteps::fetchCatalogue(const QString& user) {
    m_results.catalogueText = m_service.catalogue(m_results.keys.catalogueToken, user);
}

// Gives null for Accepted, so test the result before use. Other verdicts yield a pointer into
// signInTexts, which the caller does not own.
const SignInText* signInRefusalText(SignInVerdict verdict) {
    switch (verdict) {
    case SignInVerdict::Accepted:
        return nullptr;
    case SignInVerdict::NoReply:
        return &signInTexts.networkPoor;
    case SignInVerdict::WrongPassword:
        return &signInTexts.wrongPassword;
    case SignInVerdict::Expired:
        return &signInTexts.expired;
    case SignInVerdict::TrialUsedUp:
        return &signInTexts.trialUsedUp;
    }
    // Every enumerator returns above, so only a value outside the enumeration gets here. Without a
    // default case, compilers can warn when a new verdict is not handled.
    return nullptr;
}

} // namespace vantor
