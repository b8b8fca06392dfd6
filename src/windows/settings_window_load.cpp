// The stored preferences: loading them into the controls, the runtime settings and the hotkey.
#include "support/global_hotkey.h"
#include "support/registry_store.h"
#include "support/strings4.h"
#include "vpn/runtime_settings.h"
#include "windows/settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLoggingCategory>

namespace vantor {

Q_LOGGING_CATEGORY(lcSettingsWindow, "vantor.windows.settings")

namespace {

QString flagText(const QCheckBox* box) {
    return box->isChecked() ? QStringLiteral("2") : QStringLiteral("1");
}

// The key, opened (and created when missing) afresh for each group.
struct PreferencesKey {
    explicit PreferencesKey(RegistryStore& registry) : reg(registry) {
        reg.openKey(TForm7::registryKey, true);
    }
    bool flag(const char* name) {
        reg.setValueName(QLatin1String(name));
        return reg.readFlag();
    }
    QString string(const char* name) {
        reg.setValueName(QLatin1String(name));
        return reg.readString(false);
    }
    bool exists(const char* name) const { return reg.valueExists(QLatin1String(name)); }
    void writeFlag(const char* name, bool on) {
        reg.setValueName(QLatin1String(name));
        reg.writeFlag(on);
    }
    void writeString(const char* name, const QString& text) {
        reg.setValueName(QLatin1String(name));
        reg.writeString(text);
    }
    strings4 reg;
};

} // namespace

void TForm7::guarded(const char* what, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        qCWarning(lcSettingsWindow) << what << "ended early:" << error.what();
    } catch (...) {
        qCWarning(lcSettingsWindow) << what << "ended early";
    }
}

void TForm7::FormCreate() {
    // Four independent groups: a failure in one leaves its remaining controls as they were.
    guarded("loading the hotkey preferences", [this] { loadHotkeyGroup(); });
    guarded("loading the automatic change preferences", [this] { loadAutomaticChangeGroup(); });
    guarded("loading the redial preferences", [this] { loadRedialGroup(); });
    guarded("loading the tray preference", [this] { loadTrayGroup(); });
}

void TForm7::loadHotkeyGroup() {
    PreferencesKey key(m_context.registry);
    shortcutdelcheck->setChecked(key.flag("shortcutdelcheck"));
    shortcutkeycheck->setChecked(key.flag("shortcutkeycheck"));
    if (shortcutkeycheck->isChecked())
        shortcutname->setEditText(key.string("shortcutname"));
    applyHotkey();
}

void TForm7::loadAutomaticChangeGroup() {
    PreferencesKey key(m_context.registry);
    acldelcheck->setChecked(key.flag("acldelcheck"));
    aclcheck->setChecked(key.flag("aclcheck"));
    if (aclcheck->isChecked())
        acltime->setText(key.string("acltime"));
    applyAutomaticChange();
}

void TForm7::loadRedialGroup() {
    PreferencesKey key(m_context.registry);
    redialcheck->setChecked(key.flag("redialcheck"));
    if (redialcheck->isChecked())
        redialtime->setText(key.string("redialtime"));
    applyRedial();
}

void TForm7::loadTrayGroup() {
    PreferencesKey key(m_context.registry);
    // Absent means on.
    taskmincheck->setChecked(key.exists("taskmincheck") ? key.flag("taskmincheck") : true);
    m_context.runtime.taskmincheck = flagText(taskmincheck);
    killswitchcheck->setChecked(key.exists("killswitchcheck") ? key.flag("killswitchcheck") : true);
    m_context.runtime.killswitchcheck = flagText(killswitchcheck);
}

void TForm7::applyHotkey() {
    RuntimeSettings& runtime = m_context.runtime;
    const SettingsWindowHooks& hooks = m_context.hooks;
    if (shortcutkeycheck->isChecked()) {
        runtime.shortcutkeycheck = flagText(shortcutkeycheck);
        runtime.shortcutname = shortcutname->currentText();
        // Any other text is kept as typed and registers nothing.
        if (const quint16 key = hotkeyVirtualKey(runtime.shortcutname)) {
            if (hooks.releaseHotkey)
                hooks.releaseHotkey();
            if (hooks.setHotKey)
                hooks.setHotKey(key);
        }
    } else {
        runtime.shortcutkeycheck = flagText(shortcutkeycheck);
        if (hooks.releaseHotkey)
            hooks.releaseHotkey();
    }
    runtime.shortcutdelcheck = flagText(shortcutdelcheck);
}

void TForm7::applyAutomaticChange() {
    RuntimeSettings& runtime = m_context.runtime;
    runtime.aclcheck = flagText(aclcheck);
    if (aclcheck->isChecked())
        runtime.acltime = acltime->text();
    runtime.acldelcheck = flagText(acldelcheck);
}

void TForm7::applyRedial() {
    RuntimeSettings& runtime = m_context.runtime;
    runtime.redialcheck = flagText(redialcheck);
    if (redialcheck->isChecked())
        runtime.redialtime = redialtime->text();
}

void TForm7::saveHotkeyGroup() {
    PreferencesKey key(m_context.registry);
    key.writeFlag("shortcutdelcheck", shortcutdelcheck->isChecked());
    key.writeFlag("shortcutkeycheck", shortcutkeycheck->isChecked());
    key.writeString("shortcutname", shortcutname->currentText());
    applyHotkey();
}

void TForm7::saveAutomaticChangeAndTrayGroup() {
    PreferencesKey key(m_context.registry);
    key.writeFlag("taskmincheck", taskmincheck->isChecked());
    key.writeFlag("killswitchcheck", killswitchcheck->isChecked());
    key.writeFlag("acldelcheck", acldelcheck->isChecked());
    key.writeFlag("aclcheck", aclcheck->isChecked());
    key.writeString("acltime", acltime->text());
    applyAutomaticChange();
    m_context.runtime.taskmincheck = flagText(taskmincheck);
    m_context.runtime.killswitchcheck = flagText(killswitchcheck);
}

void TForm7::saveRedialGroup() {
    PreferencesKey key(m_context.registry);
    key.writeFlag("redialcheck", redialcheck->isChecked());
    key.writeString("redialtime", redialtime->text());
    applyRedial();
}

} // namespace vantor
