#include "app/login_preferences.h"

#include "support/password_protector.h"
#include "support/registry_store.h"
#include "support/strings4.h"

namespace vantor {

namespace {

void openLoginKey(strings4& reg) {
    reg.setRoot(RegistryRoot::CurrentUser);
    reg.openKey(loginPreferencesKey.toString(), true);
}

// A decimal number as the stored language item; nothing for any other text.
std::optional<int> decimalNumber(const QString& text) {
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return ok ? std::optional<int>(number) : std::nullopt;
}

} // namespace

StoredLogin readStoredLogin(RegistryStore& registry, PasswordProtector& passwords) {
    StoredLogin stored;
    strings4 reg(registry);
    try {
        openLoginKey(reg);
        reg.setValueName(QStringLiteral("savepassword"));
        stored.savePassword = reg.readFlag();
        if (stored.savePassword) {
            reg.setValueName(QStringLiteral("username"));
            stored.user = reg.readString(false);
            reg.setValueName(QStringLiteral("password"));
            stored.password = passwords.unprotect(reg.readString(false));
        }
        reg.setValueName(QStringLiteral("savelang"));
        const QString language = reg.readString(false);
        if (language.isEmpty()) {
            stored.language = StoredLogin::LanguageState::Absent;
        } else if (const std::optional<int> item = decimalNumber(language)) {
            stored.language = StoredLogin::LanguageState::Item;
            stored.languageItem = *item;
        }
    } catch (const RegistryError&) {
        // A value of the wrong type ends the loading; what was read so far counts.
    }
    return stored;
}

void storeLogin(RegistryStore& registry, PasswordProtector& passwords, const LoginToStore& login) {
    strings4 reg(registry);
    openLoginKey(reg);
    reg.setValueName(QStringLiteral("savepassword"));
    reg.writeFlag(login.savePassword);
    reg.setValueName(QStringLiteral("saveautodial"));
    reg.writeFlag(login.autoDial);
    reg.setValueName(QStringLiteral("savelang"));
    reg.writeString(QString::number(login.languageItem));
    if (!login.savePassword)
        return; // values stored earlier stay; they are no longer loaded
    reg.setValueName(QStringLiteral("username"));
    reg.writeString(login.user);
    reg.setValueName(QStringLiteral("password"));
    reg.writeString(passwords.protect(login.password));
}

} // namespace vantor
