// OK of the settings window: the DNS choice first, then the checks, the three save steps and the
// close.
#include "support/language.h"
#include "windows/settings_window.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>

namespace vantor {

namespace {

const QString googleDns = QStringLiteral("8.8.8.8,8.8.4.4");
const QString openDns = QStringLiteral("208.67.222.222,208.67.220.220");
const QString safeDns = QStringLiteral("114.114.114.119,114.114.115.119");
// Given to setlocaldns: clears the local adapter's static list.
const QString noStaticList = QStringLiteral("aa");

constexpr int ShortestAutomaticChange = 30;
constexpr int ShortestRedial = 15;

} // namespace

void TForm7::sButton1Click() {
    m_applying.run([this] { ok(); });
}

void TForm7::sButton2Click() {
    reject();
}

void TForm7::ok() {
    if (!applyDnsChoice())
        return;
    if (!checksPass())
        return;
    guarded("saving the hotkey preferences", [this] { saveHotkeyGroup(); });
    guarded("saving the automatic change and tray preferences",
            [this] { saveAutomaticChangeAndTrayGroup(); });
    guarded("saving the redial preferences", [this] { saveRedialGroup(); });
    accept();
}

bool TForm7::applyDnsChoice() {
    const SettingsDns& dns = m_context.hooks.dns;
    const auto setBoth = [&dns](const QString& servers) {
        guarded("setting the DNS servers", [&] {
            if (dns.setlocaldns)
                dns.setlocaldns(servers);
            if (dns.setvpndns)
                dns.setvpndns(servers);
        });
    };
    if (sRadioButton2->isChecked()) {
        guarded("restoring the DNS servers", [&dns] {
            if (!dns.dnsChanged || !dns.dnsChanged() || !dns.setlocaldns || !dns.savedKind)
                return;
            switch (dns.savedKind()) {
            case SettingsDns::SavedKind::Static:
                dns.setlocaldns(dns.savedList ? dns.savedList() : QString());
                break;
            case SettingsDns::SavedKind::Automatic:
                dns.setlocaldns(noStaticList);
                break;
            case SettingsDns::SavedKind::None:
                break;
            }
        });
    } else if (sRadioButton3->isChecked()) {
        setBoth(googleDns);
    } else if (sRadioButton4->isChecked()) {
        setBoth(openDns);
    } else if (sRadioButton5->isChecked()) {
        setBoth(safeDns);
    } else if (sRadioButton6->isChecked()) {
        if (dnsiptxt->text().isEmpty()) {
            warn(text("DNS IP can not be empty", "DNS IP不能为空"));
            return false;
        }
        setBoth(dnsiptxt->text());
    }
    return true;
}

std::optional<int> TForm7::seconds(const QLineEdit* edit) {
    // Taken as typed: blanks make it no number.
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    const int value = edit->text().toInt(&ok);
    if (wholeNumber.match(edit->text()).hasMatch() && ok)
        return value;
    warn(m_context.language
             .pick(QStringLiteral("'%1' is not a valid whole number of seconds"),
                   m_context.language.chinese(QStringLiteral("“%1”不是有效的整数秒数")))
             .arg(edit->text()));
    return std::nullopt;
}

bool TForm7::checksPass() {
    if (aclcheck->isChecked() && redialcheck->isChecked()) {
        warn(text("Auto redial and Auto Change IP cannot simultaneously enabled",
                  "自动换IP和自动重拨不能同时启用"));
        return false;
    }
    // Both intervals are checked whether or not their feature is on.
    if (acltime->text().isEmpty()) {
        warn(text("Interval can not be empty", "间隔时间不能为空"));
        return false;
    }
    const std::optional<int> automaticChange = seconds(acltime);
    if (!automaticChange)
        return false;
    if (*automaticChange < ShortestAutomaticChange) {
        warn(text("Interval Time cannot be less than 30 seconds", "间隔时间不能小于30秒"));
        return false;
    }
    if (redialtime->text().isEmpty()) {
        warn(text("auto redial Interval can not be empty", "自动重拨间隔时间不能为空"));
        return false;
    }
    const std::optional<int> redial = seconds(redialtime);
    if (!redial)
        return false;
    if (*redial < ShortestRedial) {
        warn(text("auto redial Interval Time cannot be less than 15 seconds",
                  "自动重拨间隔时间不能小于15秒"));
        return false;
    }
    return true;
}

} // namespace vantor
