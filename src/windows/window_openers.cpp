#include "windows/window_openers.h"

#include "windows/password_window.h"
#include "windows/registration_window.h"
#include "windows/settings_window.h"
#include "windows/top_up_window.h"

namespace vantor {

namespace {

template <class Window, class Context> void openModal(const Context& context, QWidget* parent) {
    Window window(context, parent);
    window.exec();
}

} // namespace

void openRegistrationWindow(const AccountWindowContext& context, QWidget* parent) {
    openModal<TForm2>(context, parent);
}

void openTopUpWindow(const AccountWindowContext& context, QWidget* parent) {
    openModal<TForm3>(context, parent);
}

void openPasswordWindow(const AccountWindowContext& context, QWidget* parent) {
    openModal<TForm4>(context, parent);
}

void openSettingsWindow(const SettingsWindowContext& context, QWidget* parent) {
    openModal<TForm7>(context, parent);
}

} // namespace vantor
