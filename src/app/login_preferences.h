#pragma once

#include <QString>
#include <optional>

namespace vantor {

class PasswordProtector;
class RegistryStore;

// The sign-in window's values under HKEY_CURRENT_USER "Software\vantorpub".
inline constexpr QStringView loginPreferencesKey = u"Software\\vantorpub";

// What the window's creation reads back. Loading stops at the first value of the wrong type or a
// "savelang" that is not a number; everything after it keeps its "not read" state.
struct StoredLogin {
    enum class LanguageState {
        NotRead, // loading stopped before or at "savelang"
        Absent,  // missing or empty: the first item is selected, no language is applied
        Item,    // languageItem holds the stored number (any number, also outside the list)
    };

    bool savePassword = false;
    std::optional<QString> user;     // only read when savePassword is on
    std::optional<QString> password; // unprotected; a value not in protected form as it is
    LanguageState language = LanguageState::NotRead;
    int languageItem = 0;
};

// Opens (creating) the key and reads the values in the order the window applies them.
StoredLogin readStoredLogin(RegistryStore& registry, PasswordProtector& passwords);

// What a successful sign-in stores.
struct LoginToStore {
    bool savePassword = false; // `chkpass`
    bool autoDial = false;     // the hidden `chkstatus`
    int languageItem = 0;      // item index of `lang` (-1 when none is selected)
    QString user;              // as typed; stored only with savePassword
    QString password;          // as typed; stored protected, only with savePassword
};

// Raises RegistryError when a value cannot be written; values written before stay.
void storeLogin(RegistryStore& registry, PasswordProtector& passwords, const LoginToStore& login);

} // namespace vantor
