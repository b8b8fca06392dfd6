#include "app/language_switch.h"

#include "app/app_state.h"
#include "support/client_version.h"
#include "support/language.h"

namespace vantor {

std::optional<int> languageIndexForItem(int item) {
    switch (item) {
    case 0:
        return Language::Simplified;
    case 1:
        return Language::English;
    case 2:
        return Language::Traditional;
    default:
        return std::nullopt;
    }
}

QString applicationTitle(const Language& language) {
    return language.pick(QStringLiteral("ZO Videzav Ererir v") + clientVersion(),
                         AppState::initialTitle());
}

bool switchLanguage(int item, Language& language, AppState& state, Tfrmlogin& login,
                    Tfrmmain* main) {
    const std::optional<int> index = languageIndexForItem(item);
    if (!index)
        return false;
    language.setIndex(*index);
    state.title = applicationTitle(language);
    applyLanguage(login, language, state);
    if (main)
        applyLanguage(*main, language, state);
    return true;
}

} // namespace vantor
