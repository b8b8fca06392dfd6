/*
 * Runs the sign-in steps in a fixed order: keys, network check, version check, sign-in post, then
 * acceptance and the catalogue. The first step that rules the sign-in out prints one error and
 * returns false, so none of the later ones run.
 */
#include "headless_sign_in.h"

#include "event_printer.h"
#include "service/sign_in_steps.h"
#include "support/language.h"

namespace vantor::dialcli {

namespace {

QString pick(const Language& language, const SignInText& text) {
    return language.pick(QString::fromUtf8(text.english), QString::fromUtf8(text.simplified));
}

} // namespace

bool signInWithoutWindow(SignInSteps& steps, const SignInResults& results, const Language& language,
                         EventPrinter& printer, const QString& user, const QString& password) {
    steps.deriveKeys(user, password);
    if (!steps.networkCheck()) {
        printer.error(pick(language, signInTexts.networkPoor));
        return false;
    }
    switch (steps.versionCheck()) {
    case UpdateAnnouncement::None:
        break;
    case UpdateAnnouncement::Optional:
        printer.message(pick(language, signInTexts.updateNotice));
        break;
    case UpdateAnnouncement::Mandatory:
        printer.error(pick(language, signInTexts.updateNotice) + QLatin1Char(' ') +
                      results.downloadAddress);
        return false;
    }
    QString reply;
    const SignInVerdict verdict = steps.signIn(user, password, reply);
    if (verdict != SignInVerdict::Accepted) {
        // signInRefusalText must give a text for each verdict other than Accepted, as its result
        // is dereferenced here.
        printer.error(pick(language, *signInRefusalText(verdict)));
        return false;
    }
    steps.accept(user, password, reply);
    // The sign-in counts as done whatever this fetch brings; chooseLines reports an empty
    // catalogue later.
    steps.fetchCatalogue(user);
    return true;
}

} // namespace vantor::dialcli
