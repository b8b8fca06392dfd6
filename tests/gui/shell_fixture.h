#pragma once

// A main window with its shell over real parts (settings of the tree, OpenCC, a registry in a
// temporary folder, the key-file password store), recording message boxes, the step log and the
// exit code instead of ending the process. The hotkey layer is a recorder unless a real one is
// given. Each test adopts the subsystems it needs: real ones, or recording ones that own steps.

#include "app/app_state.h"
#include "app/main_window.h"
#include "app/main_window_shell.h"
#include "app/shell_context.h"
#include "app/shell_step_table.h"
#include "app/shell_subsystem.h"
#include "platform/linux/registry/file_registry.h"
#include "platform/linux/secrets/key_file_protector.h"
#include "platform/linux/text/iconv_ansi_codec.h"
#include "platform/linux/text/opencc_traditional.h"
#include "service/derived_keys.h"
#include "service/service_requests.h"
#include "support/atom_table.h"
#include "support/global_hotkey.h"
#include "support/language.h"
#include "support/recording_message_boxes.h"
#include "support/settings.h"
#include "vpn/connection_record.h"
#include "windows/url_opener.h"

#include <QDir>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

class RecordingHotkey : public vantor::GlobalHotkey {
public:
    struct Registration {
        int id;
        quint16 virtualKey;
    };
    bool registerHotkey(int id, quint16 virtualKey) override {
        registered.append({id, virtualKey});
        return true;
    }
    bool unregisterHotkey(int id) override {
        unregistered.append(id);
        return true;
    }
    QList<Registration> registered;
    QList<int> unregistered;
};

class RecordingOpener : public vantor::UrlOpener {
public:
    bool open(const QString& address) override {
        opened.append(address);
        return false;
    }
    QStringList opened;
};

// A subsystem that owns the steps it is given, and a connection record when asked to.
class TestSubsystem : public vantor::ShellSubsystem {
public:
    using Step = std::pair<vantor::ShellStep, std::function<void()>>;
    TestSubsystem(const QString& name, std::vector<Step> steps, bool ownsConnection)
        : ShellSubsystem(name), m_steps(std::move(steps)), m_ownsConnection(ownsConnection) {}
    void declareSteps(vantor::ShellStepTable& table) override {
        for (const Step& step : m_steps)
            table.declare(step.first, name(), step.second);
        if (m_ownsConnection)
            table.declareConnection(name(), record);
    }
    vantor::ConnectionRecord record;

private:
    std::vector<Step> m_steps;
    bool m_ownsConnection;
};

inline vantor::Settings treeSettings() {
    const vantor::SettingsResult loaded = vantor::loadSettings({});
    if (!loaded.settings)
        qFatal("settings: %s", qPrintable(loaded.error));
    return *loaded.settings;
}

struct ShellFixture {
    explicit ShellFixture(vantor::GlobalHotkey* realHotkey = nullptr)
        : context{settings, language, state,
                  service,  registry, passwords,
                  boxes,    opener,   realHotkey ? *realHotkey : recordingHotkey,
                  atoms,    {}} {
        QDir().mkpath(registry.directory());
        shell.setStepLog([this](const QString& step) { log.append(step); });
        shell.setExitHook([this](int code) { exitCodes.append(code); });
        shell.setProgramFolder(folder.path());
        // Nothing listens there: the pages fail at once with their error page.
        service.setNodes({QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1:1")});
    }

    // The sign-in of the demo account, without the sign-in window.
    void signInWithoutWindow() {
        shell.setSignIn([](vantor::ShellContext& c, vantor::Tfrmmain*) {
            c.results.signedIn = true;
            c.results.user = QStringLiteral("demo");
            c.results.password = QStringLiteral("demo1234");
            c.results.keys =
                vantor::deriveSignInKeys(c.results.user, c.results.password, c.settings.protocol);
            return true;
        });
    }

    // A step body that records its name in `ran`, or throws when `failing`.
    std::function<void()> step(const QString& name, bool failing = false) {
        return [this, name, failing] {
            if (failing)
                throw std::runtime_error(name.toStdString());
            ran.append(name);
        };
    }

    // Adopts a subsystem owning these steps, each recording its name (or throwing when failing).
    void own(const QList<vantor::ShellStep>& steps, bool failing = false) {
        std::vector<TestSubsystem::Step> bodies;
        for (const vantor::ShellStep s : steps)
            bodies.emplace_back(s, step(vantor::shellStepName(s), failing));
        shell.adopt(new TestSubsystem(QStringLiteral("recorder"), std::move(bodies), false));
    }
    // Adopts a subsystem owning one step with this body.
    void own(vantor::ShellStep s, std::function<void()> body) {
        shell.adopt(new TestSubsystem(QStringLiteral("test"), {{s, std::move(body)}}, false));
    }
    // The connection record the close question and the exit command read; adopts its owner on
    // first use.
    vantor::ConnectionRecord& connection() {
        if (!m_connection)
            m_connection = &shell.adopt(new TestSubsystem(QStringLiteral("connection"), {}, true));
        return m_connection->record;
    }

    QTemporaryDir folder;
    vantor::Settings settings = treeSettings();
    vantor::OpenccTraditional traditional;
    vantor::Language language{traditional};
    vantor::AppState state;
    vantor::IconvAnsiCodec codec{QStringLiteral("GBK")};
    vantor::ServiceRequests service{settings.hosts, language, codec};
    vantor::FileRegistry registry{folder.filePath(QStringLiteral("registry"))};
    vantor::KeyFileProtector passwords{folder.filePath(QStringLiteral("keys"))};
    RecordingMessageBoxes boxes;
    RecordingOpener opener;
    RecordingHotkey recordingHotkey;
    vantor::AtomTable atoms;
    vantor::ShellContext context;
    vantor::Tfrmmain window{state.title};
    vantor::MainWindowShell shell{window, context};

    QStringList log;      // every step of the shell, in order
    QStringList ran;      // the steps of other subsystems that ran
    QList<int> exitCodes; // one per end of the process

private:
    TestSubsystem* m_connection = nullptr;
};
