#pragma once

#include <QString>
#include <optional>

namespace vantor {

class Language;
class Tfrmlogin;
class Tfrmmain;
struct AppState;

// The language index chosen by an item of the sign-in window's list `lang` ("简体中文",
// "English", "繁体中文"); nothing for no item or an index outside the list.
std::optional<int> languageIndexForItem(int item);

// The application title in the current language.
QString applicationTitle(const Language& language);

// Re-captions a window for the current language; its caption becomes state.title.
void applyLanguage(Tfrmlogin& window, const Language& language, const AppState& state);
void applyLanguage(Tfrmmain& window, const Language& language, const AppState& state);

// `langChange`: for the selected item of `lang`, sets the language index and the application
// title, then re-captions the sign-in window and the main window (which may not exist yet).
// Returns false, changing nothing, when no item is selected.
bool switchLanguage(int item, Language& language, AppState& state, Tfrmlogin& login,
                    Tfrmmain* main);

} // namespace vantor
