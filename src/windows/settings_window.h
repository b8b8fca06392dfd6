#pragma once

#include "support/waiting_action.h"

#include <QDialog>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vantor {

class Language;
class MessageBoxes;
class RegistryStore;
struct RuntimeSettings;

// The DNS settings of the adapters as the settings window drives them.
struct SettingsDns {
    enum class SavedKind { None, Static, Automatic };
    // Make a comma-separated server list the servers of the local / the VPN adapter; "aa" given
    // to the local one clears its static list. Either may throw: the window ignores failures.
    std::function<void(const QString& dnsipgroup)> setlocaldns;
    std::function<void(const QString& dnsipgroup)> setvpndns;
    // Whether either of the two ran in this program run.
    std::function<bool()> dnsChanged;
    // The local adapter's list recorded before any change, and how it was obtained.
    std::function<QString()> savedList;
    std::function<SavedKind()> savedKind;
};

// What the settings window asks of the rest of the program.
struct SettingsWindowHooks {
    // `SetHotKeyClick` of the main window: registers the change-line hotkey for a virtual key.
    std::function<void(quint16 virtualKey)> setHotKey;
    // Releases the hotkey the main window keeps; nothing when none is registered.
    std::function<void()> releaseHotkey;
    // The connected flag: while set, only the DNS group can be changed.
    std::function<bool()> connected;
    // The rotation feature flag of the sign-in: "2" shows the automatic-change and hotkey groups.
    std::function<QString()> rotationFlag;
    SettingsDns dns;
    // Whether this session lets the program have a system-wide key; unset counts as yes.
    std::function<bool()> hotkeyAvailable = {};
};

struct SettingsWindowContext {
    const Language& language;
    const QString& title; // the application title: caption of every message box
    MessageBoxes& messages;
    RegistryStore& registry;  // the current user's `Software\vpnclient`
    RuntimeSettings& runtime; // what the connection reads
    SettingsWindowHooks hooks;
};

// The advanced settings window: automatic change of line on a timer, the change-line hotkey,
// automatic redial, minimising to the tray once connected, and the DNS servers. Its creation
// loads the stored preferences into the controls and the runtime settings and registers the
// hotkey; OK applies the DNS choice, checks, stores and applies the rest.
class TForm7 : public QDialog {
    Q_OBJECT

public:
    static const QString registryKey; // "Software\vpnclient"
    // The size as designed for the Chinese captions; wider captions widen the columns.
    // The design's 664 x 300, one row taller for the kill switch in the "Other" group.
    static constexpr QSize designSize{664, 324};

    // Runs the load (`FormCreate`).
    explicit TForm7(const SettingsWindowContext& context, QWidget* parent = nullptr);

    // OK: DNS action, checks, save, close.
    void sButton1Click();
    // Cancel: closes without saving.
    void sButton2Click();

    QGroupBox* sGroupBox1; // automatic IP change
    QCheckBox* aclcheck;
    QLabel* sLabel1;
    QLineEdit* acltime;
    QLabel* sLabel2;
    QCheckBox* acldelcheck;

    QGroupBox* sGroupBox2; // hotkey
    QCheckBox* shortcutkeycheck;
    QComboBox* shortcutname;
    QCheckBox* shortcutdelcheck;
    // Shown where the session gives no system-wide key: names the command to bind instead.
    QLabel* hotkeyNotice;

    QGroupBox* sGroupBox3; // redial
    QCheckBox* redialcheck;
    QLabel* sLabel3;
    QLineEdit* redialtime;
    QLabel* sLabel4;

    QGroupBox* sGroupBox4; // other
    QCheckBox* taskmincheck;
    QCheckBox* killswitchcheck; // block traffic outside the VPN while connecting, changing lines

    QGroupBox* sGroupBox5;       // DNS
    QRadioButton* sRadioButton1; // keep
    QRadioButton* sRadioButton2; // restore
    QRadioButton* sRadioButton3; // Google
    QRadioButton* sRadioButton4; // OpenDNS
    QRadioButton* sRadioButton5; // safe DNS
    QRadioButton* sRadioButton6; // custom
    QLineEdit* dnsiptxt;

    QPushButton* sButton1;
    QPushButton* sButton2;

    // The colour of the interval labels while the window is locked.
    QColor inactiveBorderColour() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // settings_window.cpp
    void buildControls();
    void FormShow();
    void setCaptions();
    // settings_window_fit.cpp
    void fitColumns();
    void closeRotationGap();
    // After the gap is closed: the redial group, now on the left, and the other group beside it
    // keep apart however wide the captions made them.
    void separateClosedColumns();
    void lockWhileConnected();
    QString text(const char* english, const char* simplified) const;
    void warn(const QString& message);

    // settings_window_load.cpp
    void FormCreate();
    void loadHotkeyGroup();
    void loadAutomaticChangeGroup();
    void loadRedialGroup();
    void loadTrayGroup();
    void applyHotkey();
    void applyAutomaticChange();
    void applyRedial();
    // Runs one step; whatever it throws ends that step only.
    static void guarded(const char* what, const std::function<void()>& step);

    // settings_window_ok.cpp
    void ok();
    bool applyDnsChoice(); // false when the click must end here
    bool checksPass();
    std::optional<int> seconds(const QLineEdit* edit);
    void saveHotkeyGroup();
    void saveAutomaticChangeAndTrayGroup();
    void saveRedialGroup();

    const SettingsWindowContext m_context;
    WaitingAction m_applying;
};

// The hooks of the DNS settings of the network configuration.
class DnsSettings;
SettingsDns settingsDnsOf(DnsSettings& dns);

} // namespace vantor
