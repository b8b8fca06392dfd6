#pragma once

// The shell's shared context as the program builds it, on real parts: a file registry and a
// key-file password protector in a temporary folder, the service requests aimed at a reference
// service, OpenCC for Traditional Chinese. Only the message boxes and the URL opener record
// instead of acting, and the hotkey layer is the one that always fails (no X11 here).

#include "app/app_state.h"
#include "app/language_switch.h"
#include "app/main_window.h"
#include "app/shell_context.h"
#include "app/sign_in_flow.h"
#include "app/sign_in_window.h"
#include "platform/linux/desktop/x11_hotkey.h"
#include "platform/linux/registry/file_registry.h"
#include "platform/linux/secrets/key_file_protector.h"
#include "platform/linux/text/iconv_ansi_codec.h"
#include "platform/linux/text/opencc_traditional.h"
#include "service/service_requests.h"
#include "support/atom_table.h"
#include "support/recording_message_boxes.h"
#include "support/refserver_process.h"
#include "support/settings.h"
#include "windows/bulletin_window.h"
#include "windows/url_opener.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

// Records the addresses the program asks to open; refuses what the real opener refuses.
class RecordingUrlOpener : public vantor::UrlOpener {
public:
    bool open(const QString& address) override {
        opened << address;
        return vantor::isWebAddress(address);
    }
    QStringList opened;
};

inline vantor::Settings settingsFor(const RefServerProcess& server) {
    const vantor::SettingsResult loaded = vantor::loadSettingsFile(refServerConfig());
    if (!loaded.settings)
        qFatal("no settings for the tests: %s", qPrintable(loaded.error));
    vantor::Settings settings = *loaded.settings;
    const QString a = server.address();
    settings.hosts = {a, a, a, a, a};
    return settings;
}

struct ShellFixture {
    explicit ShellFixture(const RefServerProcess& server) : settings(settingsFor(server)) {}

    vantor::Settings settings;
    QTemporaryDir directory;
    vantor::OpenccTraditional converter;
    vantor::Language language{converter};
    vantor::AppState state;
    vantor::IconvAnsiCodec codec{settings.system.ansiCodepage};
    vantor::ServiceRequests service{settings.hosts, language, codec};
    vantor::FileRegistry registry{directory.path()};
    vantor::KeyFileProtector passwords{directory.filePath(QStringLiteral("keys"))};
    RecordingMessageBoxes messages;
    RecordingUrlOpener opener;
    std::unique_ptr<vantor::GlobalHotkey> hotkey = vantor::makeGlobalHotkey();
    vantor::AtomTable atoms;
    vantor::ShellContext context{settings, language, state,   service, registry, passwords,
                                 messages, opener,   *hotkey, atoms,   {}};
};

// One service request as the reference service logged it.
struct LoggedRequest {
    int port = 0;
    QString method;
    QString path;
    QString query;
    QByteArray body;
    QString remote;
};

// The requests of the account service since the log was last cleared; the embedded pages'
// requests are left out.
inline QList<LoggedRequest> serviceRequests(const RefServerProcess& server) {
    QList<LoggedRequest> requests;
    const QJsonArray entries =
        server.control("GET", QStringLiteral("/log")).value(QStringLiteral("entries")).toArray();
    for (const QJsonValue& v : entries) {
        const QJsonObject o = v.toObject();
        const QString path = o.value(QStringLiteral("path")).toString();
        if (!path.startsWith(QLatin1String("/sysadmin/")))
            continue;
        requests.append(
            {o.value(QStringLiteral("port")).toInt(), o.value(QStringLiteral("method")).toString(),
             path, o.value(QStringLiteral("query")).toString(),
             QByteArray::fromBase64(o.value(QStringLiteral("body")).toString().toLatin1()),
             o.value(QStringLiteral("remote")).toString()});
    }
    return requests;
}

// The scripts asked for, in order, as "port script" ("8006 usercheckqz06.php").
inline QStringList requestTrail(const RefServerProcess& server) {
    QStringList trail;
    for (const LoggedRequest& r : serviceRequests(server))
        trail << QStringLiteral("%1 %2").arg(r.port).arg(r.path.section(u'/', -1));
    return trail;
}

// The language items of `lang`; NoSwitch keeps the language index at its start value.
constexpr int NoSwitch = -1;
constexpr int SimplifiedItem = 0;
constexpr int EnglishItem = 1;
constexpr int TraditionalItem = 2;

// A double click on the language list, whether sent as an event or made with a real pointer:
// the item selected before it, the item and language after it, and the sign-in button's caption
// in that language.
inline void addLanguageDoubleClickRows() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("languageIndex");
    QTest::addColumn<QString>("loginButton");
    QTest::newRow("简体中文 to English")
        << SimplifiedItem << EnglishItem << int(vantor::Language::English) << "Login";
    QTest::newRow("English to 简体中文")
        << EnglishItem << SimplifiedItem << int(vantor::Language::Simplified) << "登  录";
    QTest::newRow("繁体中文 to 简体中文")
        << TraditionalItem << SimplifiedItem << int(vantor::Language::Simplified) << "登  录";
}

// A main window being created and a sign-in window over one shell context.
struct SignInProgram {
    static inline const QString loginKey = QStringLiteral("Software\\vantorpub");

    explicit SignInProgram(const RefServerProcess& server) : shell(server) {}

    ShellFixture shell;
    vantor::Tfrmmain main{shell.state.title};
    std::unique_ptr<vantor::Tfrmlogin> login;
    std::unique_ptr<vantor::SignInFlow> flow;

    // A fresh sign-in window: its creation reads the stored preferences again.
    void open(vantor::SignInWindows windows = {}) {
        flow.reset();
        login = std::make_unique<vantor::Tfrmlogin>(shell.state.title);
        flow =
            std::make_unique<vantor::SignInFlow>(*login, shell.context, &main, std::move(windows));
    }
    const vantor::LoginControls& c() const { return login->controls(); }
    vantor::SignInResults& results() { return shell.context.results; }
    void switchTo(int item) {
        if (item != NoSwitch)
            vantor::switchLanguage(item, shell.language, shell.state, *login, &main);
    }
    void type(const QString& user, const QString& password) {
        c().edt_user->setText(user);
        c().edt_pass->setText(password);
    }
    void signIn(const QString& user, const QString& password) {
        type(user, password);
        c().btn_login->setFocus();
        c().btn_login->click();
    }

    void put(const QString& name, const vantor::RegistryValue& value) {
        shell.registry.createKey(vantor::RegistryRoot::CurrentUser, loginKey);
        shell.registry.setValue(vantor::RegistryRoot::CurrentUser, loginKey, name, value);
    }
    std::optional<vantor::RegistryValue> stored(const QString& name) const {
        return shell.registry.value(vantor::RegistryRoot::CurrentUser, loginKey, name);
    }
};

inline void setListener(const RefServerProcess& server, const QString& address, bool running) {
    server.control("POST", QStringLiteral("/listeners"),
                   {{QStringLiteral("listener"), address}, {QStringLiteral("running"), running}});
}

inline void announce(const RefServerProcess& server, const QJsonObject& network) {
    server.control("POST", QStringLiteral("/network"), network);
}

inline QString downloadAddressOf(const RefServerProcess& server) {
    return QStringLiteral("http://%1:8006/download/vantor-setup.exe").arg(server.address());
}

// Both listeners running, no faults, a plain announcement, an empty log.
inline void resetService(const RefServerProcess& server) {
    server.control("DELETE", QStringLiteral("/faults"));
    setListener(server, server.node(), true);
    setListener(server, server.systemNode(), true);
    announce(server, {{QStringLiteral("version"), QStringLiteral("6.0")},
                      {QStringLiteral("mode"), QStringLiteral("1")},
                      {QStringLiteral("node"), server.node()},
                      {QStringLiteral("download"), downloadAddressOf(server)},
                      {QStringLiteral("flag"), QStringLiteral("2")},
                      {QStringLiteral("bypass"), QStringLiteral("10.9.8.7")}});
    server.control("DELETE", QStringLiteral("/log"));
}

// Polls for the visible modal window of type W and calls `act` with it once, from the event
// loop, while the code under test runs its own modal loop. Keep the returned timer alive.
template <class W>
std::unique_ptr<QTimer> whenModalShows(std::function<void(W&)> act, int intervalMs = 10) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(intervalMs);
    QTimer* raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, raw, [raw, act = std::move(act)] {
        auto* window = qobject_cast<W*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        raw->stop();
        act(*window);
    });
    timer->start();
    return timer;
}

// The bulletin window, when one is open.
inline vantor::TForm5* openBulletin() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* bulletin = qobject_cast<vantor::TForm5*>(w))
            return bulletin;
    return nullptr;
}
