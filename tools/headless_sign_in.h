#pragma once

#include <QString>

namespace vantor {
class Language;
class SignInSteps;
struct SignInResults;
} // namespace vantor

namespace vantor::dialcli {

class EventPrinter;

// The sign-in of the window without its window: the network check, the version check, the
// sign-in post and the catalogue, through the same steps. What the window would show in a box
// is printed; an update that the window would offer to download is told and the sign-in goes
// on, a mandatory one ends it. False (with the reason printed) when there is no sign-in.
bool signInWithoutWindow(SignInSteps& steps, const SignInResults& results, const Language& language,
                         EventPrinter& printer, const QString& user, const QString& password);

} // namespace vantor::dialcli
