#pragma once

class QWidget;

namespace vantor {

struct AccountWindowContext;
struct SettingsWindowContext;

// Each opening creates a fresh window, shows it modally (the caller waits) and destroys it when
// it closes. The sign-in window opens its windows with no parent.
void openRegistrationWindow(const AccountWindowContext& context, QWidget* parent);
void openTopUpWindow(const AccountWindowContext& context, QWidget* parent);
void openPasswordWindow(const AccountWindowContext& context, QWidget* parent);
// The settings window loads the stored preferences (and registers the hotkey) at each opening.
void openSettingsWindow(const SettingsWindowContext& context, QWidget* parent);

} // namespace vantor
