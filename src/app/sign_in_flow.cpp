#include "app/sign_in_flow.h"

#include "app/bulletin_placement.h"
#include "app/combo_double_click.h"
#include "app/language_switch.h"
#include "app/login_preferences.h"
#include "app/main_window.h"
#include "app/shell_context.h"
#include "app/sign_in_window.h"
#include "app/widget_placement.h"
#include "service/sign_in_steps.h"
#include "support/registry_store.h"
#include "support/strings.h"
#include "support/waiting_action.h"
#include "windows/message_box.h"
#include "windows/update_prompt.h"
#include "windows/url_opener.h"
#include "windows/web_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace vantor {

namespace {
Q_LOGGING_CATEGORY(lcSignIn, "vantor.app.signin")
} // namespace

struct SignInFlow::Impl {
    Impl(Tfrmlogin& w, ShellContext& c, Tfrmmain* m, SignInWindows hooks)
        : window(w), controls(w.controls()), context(c), results(c.results), main(m),
          windows(std::move(hooks)), placement(w, *w.timers().Timer1, c.service.bulletinPage()),
          steps(c.service, c.results, c.settings.protocol) {}

    QString pick(const SignInText& text) const {
        return context.language.pick(QString::fromUtf8(text.english),
                                     QString::fromUtf8(text.simplified));
    }
    void warning(const SignInText& text) {
        context.messages.show(&window, MessageBoxes::Icon::Warning, MessageBoxes::Buttons::Ok,
                              context.state.title, pick(text));
    }
    void message(const QString& text) {
        context.messages.show(&window, MessageBoxes::Icon::None, MessageBoxes::Buttons::Ok,
                              context.state.title, text);
    }
    // The status line `Label3`, shown in red.
    void status(const QString& text) {
        QPalette red = controls.Label3->palette();
        red.setColor(QPalette::WindowText, Qt::red);
        controls.Label3->setPalette(red);
        controls.Label3->setText(text);
        controls.Label3->show();
    }

    void FormCreate();
    void FormShow();
    void langChange();
    void langDblClick();

    bool networkCheck();
    bool versionCheck();
    bool actOnReply(SignInVerdict verdict);
    void succeed(const QString& user, const QString& password, const QString& reply);
    void showSignedInLabels();
    void storePreferences();

    Tfrmlogin& window;
    const LoginControls& controls;
    ShellContext& context;
    SignInResults& results;
    Tfrmmain* main;
    SignInWindows windows;
    BulletinPlacement placement;
    SignInSteps steps; // the requests and the results they fill
    // The sign-in waits for three requests; a second Enter meanwhile is ignored, and a window
    // closed meanwhile ends it without a sign-in.
    WaitingAction signingIn;
};

// Creation: the stored preferences, and the stored language applied.
void SignInFlow::Impl::FormCreate() {
    QCoreApplication::processEvents();
    window.setWindowTitle(context.state.title);
    const StoredLogin stored = readStoredLogin(context.registry, context.passwords);
    controls.chkpass->setChecked(stored.savePassword);
    if (stored.user)
        controls.edt_user->setText(*stored.user);
    if (stored.password)
        controls.edt_pass->setText(*stored.password);
    switch (stored.language) {
    case StoredLogin::LanguageState::NotRead:
        break;
    case StoredLogin::LanguageState::Absent:
        controls.lang->setCurrentIndex(0);
        break;
    case StoredLogin::LanguageState::Item: {
        // A number outside the list selects nothing, and the switch then changes nothing.
        const int item = stored.languageItem;
        controls.lang->setCurrentIndex(item >= 0 && item < controls.lang->count() ? item : -1);
        langChange();
        break;
    }
    }
}

void SignInFlow::Impl::FormShow() {
    controls.wb1->navigate(QUrl(context.service.bannerPage()));
}

void SignInFlow::Impl::langChange() {
    switchLanguage(controls.lang->currentIndex(), context.language, context.state, window, main);
}

void SignInFlow::Impl::langDblClick() {
    controls.lang->setCurrentIndex(controls.lang->currentIndex() == 0 ? 1 : 0);
    langChange();
}

// The network check: the check host first, then the system host; the one that answers decides
// the nodes.
bool SignInFlow::Impl::networkCheck() {
    const bool answered = steps.networkCheck();
    if (signingIn.abandoned())
        return false;
    if (!answered) {
        message(pick(signInTexts.networkPoor));
        QCoreApplication::processEvents();
        controls.Label3->hide();
        return false;
    }
    return true;
}

// The version check: only the one announced update is newer than this client; mode "3" makes the
// update mandatory.
bool SignInFlow::Impl::versionCheck() {
    const UpdateAnnouncement announcement = steps.versionCheck();
    if (announcement == UpdateAnnouncement::None)
        return true;
    if (main)
        main->timers().vercheck->start();
    if (announcement == UpdateAnnouncement::Mandatory) {
        window.reject();
        context.opener.open(results.downloadAddress);
        return false;
    }
    status(pick(signInTexts.updateNotice));
    QString choice;
    {
        TForm6 prompt(context.language, context.opener, results.downloadAddress, &window);
        prompt.exec();
        choice = prompt.downloadChoice();
    }
    if (signingIn.abandoned())
        return false;
    if (choice == TForm6::downloadChosen) {
        window.reject();
        return false;
    }
    return true;
}

// What the user is shown of a sign-in post the service did not accept.
bool SignInFlow::Impl::actOnReply(SignInVerdict verdict) {
    if (verdict == SignInVerdict::Accepted)
        return true;
    const QString text = pick(*signInRefusalText(verdict));
    message(text);
    if (verdict == SignInVerdict::NoReply)
        controls.Label3->hide();
    else
        status(text);
    controls.edt_user->setFocus();
    return false;
}

void SignInFlow::Impl::showSignedInLabels() {
    if (!main)
        return;
    const MainControls& m = main->controls();
    setRightAnchoredText(m.userlabel,
                         pick(signInTexts.userPrefix) + results.user + QStringLiteral("  ") +
                             results.summary,
                         Tfrmmain::rightLabelWidth);
    m.statuslabel->setText(pick(signInTexts.disconnected));
    m.localiplabel->setText(pick(signInTexts.localIpPrefix) + results.publicAddress);
}

void SignInFlow::Impl::storePreferences() {
    try {
        storeLogin(context.registry, context.passwords,
                   {controls.chkpass->isChecked(), controls.chkstatus->isChecked(),
                    controls.lang->currentIndex(), controls.edt_user->text(),
                    controls.edt_pass->text()});
    } catch (const RegistryError& error) {
        // The sign-in stands without its stored preferences.
        qCWarning(lcSignIn) << "sign-in preferences not stored:" << error.what();
    }
}

// A successful sign-in.
void SignInFlow::Impl::succeed(const QString& user, const QString& password, const QString& reply) {
    steps.accept(user, password, reply);
    showSignedInLabels();
    storePreferences();
    steps.fetchCatalogue(trimControls(controls.edt_user->text()));
    if (signingIn.abandoned()) {
        // Closed while the catalogue was on its way: the user chose not to sign in after all.
        results.signedIn = false;
        return;
    }
    window.accept();
    placement.destroyBulletin();
}

SignInFlow::SignInFlow(Tfrmlogin& window, ShellContext& context, Tfrmmain* main,
                       SignInWindows windows)
    : m_impl(std::make_unique<Impl>(window, context, main, std::move(windows))) {
    const LoginControls& c = m_impl->controls;
    connect(c.btn_login, &QPushButton::clicked, this, &SignInFlow::btn_loginClick);
    connect(c.btn_exit, &QPushButton::clicked, &window, &QDialog::reject);
    connect(c.lang, &QComboBox::activated, this, [this] { m_impl->langChange(); });
    // The list's own double click: a plain one never reaches the list under a real pointer, as
    // its drop-down opens on the first click and takes the second.
    connect(new ComboDoubleClick(c.lang), &ComboDoubleClick::doubleClicked, this,
            [this] { m_impl->langDblClick(); });
    connect(c.sButton1, &QPushButton::clicked, this, [this] {
        if (m_impl->windows.registration)
            m_impl->windows.registration();
    });
    connect(c.sButton2, &QPushButton::clicked, this, [this] {
        if (m_impl->windows.topUp)
            m_impl->windows.topUp();
    });
    connect(&window, &QDialog::finished, this, [this] { m_impl->signingIn.windowGone(); });
    connect(&window, &QObject::destroyed, this, [this] { m_impl->signingIn.windowGone(); });
    window.installEventFilter(this);
    c.edt_user->installEventFilter(this);
    c.edt_pass->installEventFilter(this);
    m_impl->FormCreate();
}

SignInFlow::~SignInFlow() = default;

bool SignInFlow::eventFilter(QObject* watched, QEvent* event) {
    const LoginControls& c = m_impl->controls;
    switch (event->type()) {
    case QEvent::Show:
        if (watched == &m_impl->window && !event->spontaneous())
            m_impl->FormShow();
        break;
    case QEvent::KeyPress: {
        // Enter in either edit signs in (and is not passed on to the default button as well).
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((watched == c.edt_user || watched == c.edt_pass) &&
            (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            btn_loginClick();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void SignInFlow::btn_loginClick() {
    m_impl->signingIn.run([this] { signIn(); });
}

void SignInFlow::signIn() {
    Impl& d = *m_impl;
    const LoginControls& c = d.controls;
    if (c.edt_user->text().isEmpty()) {
        d.warning(signInTexts.userEmpty);
        c.edt_user->setFocus();
        return;
    }
    if (c.edt_pass->text().isEmpty()) {
        d.warning(signInTexts.passwordEmpty);
        c.edt_pass->setFocus();
        return;
    }
    const QString user = trimControls(c.edt_user->text());
    const QString password = trimControls(c.edt_pass->text());
    d.steps.deriveKeys(user, password);

    d.status(d.pick(signInTexts.connecting));
    QCoreApplication::processEvents();

    if (!d.networkCheck() || !d.versionCheck())
        return;
    QString reply;
    const SignInVerdict verdict = d.steps.signIn(user, password, reply);
    if (d.signingIn.abandoned())
        return;
    if (d.actOnReply(verdict))
        d.succeed(user, password, reply);
}

bool runSignIn(ShellContext& context, Tfrmmain* main) {
    return runSignInWith(context, main, {});
}

bool runSignInWith(ShellContext& context, Tfrmmain* main, const SignInWindows& windows) {
    Tfrmlogin window(context.state.title);
    SignInFlow flow(window, context, main, windows);
    // Modal to itself only: the bulletin beside it opens later and must take input.
    window.setWindowModality(Qt::WindowModal);
    window.exec();
    return context.results.signedIn;
}

void applyStoredPreferencesAgain(ShellContext& context, Tfrmmain* main) {
    Tfrmlogin window(context.state.title);
    SignInFlow flow(window, context, main);
}

} // namespace vantor
