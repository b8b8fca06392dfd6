#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace vantor {

class Tfrmlogin;
class Tfrmmain;
struct ShellContext;

// Windows the sign-in window opens from its buttons; each is created with no owner, shown
// modally and destroyed by whoever fills the hook. An empty hook leaves the button without effect.
struct SignInWindows {
    std::function<void()> registration; // `sButton1`: the registration window
    std::function<void()> topUp;        // `sButton2`: the top-up window
};

// The sign-in window's behaviour. Constructing it runs the window's creation steps (stored
// preferences and language); it then drives the window's controls until the window closes.
class SignInFlow : public QObject {
    Q_OBJECT

public:
    // `main` is the main window being created (the language switch re-captions it too, and a
    // sign-in writes its labels); it may be null.
    SignInFlow(Tfrmlogin& window, ShellContext& context, Tfrmmain* main,
               SignInWindows windows = {});
    ~SignInFlow() override;

    // `btn_loginClick`: the checks, the network and version checks, the sign-in post and what
    // follows its reply. On success the window is accepted; a chosen or mandatory update rejects
    // it. Ignored while a sign-in is already waiting for the service.
    void btn_loginClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void signIn();

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Creates the sign-in window, shows it modally and returns whether the user signed in
// (context.results.signedIn).
bool runSignIn(ShellContext& context, Tfrmmain* main);
// The same with the windows its buttons open.
bool runSignInWith(ShellContext& context, Tfrmmain* main, const SignInWindows& windows);

// The second sign-in window of the start-up: created, never shown; its creation applies the
// stored language once more. Destroyed again before returning.
void applyStoredPreferencesAgain(ShellContext& context, Tfrmmain* main);

} // namespace vantor
