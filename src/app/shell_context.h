#pragma once

#include "app/app_state.h"
#include "service/sign_in_results.h"
#include "service/service_requests.h"
#include "support/language.h"
#include "support/settings.h"

namespace vantor {

class AtomTable;
class GlobalHotkey;
class MessageBoxes;
class PasswordProtector;
class RegistryStore;
class UrlOpener;

// What the windows and subsystems of the shell share for the run: the settings, the language and
// title, the service requests with their nodes, the ports of the machine, and the results of the
// sign-in, which this context owns (the sign-in flow fills them, everyone else reads them). The
// state of a subsystem lives in that subsystem (the connection record in the connection). The
// composition root (main, or a test) owns every object referred to here.
struct ShellContext {
    const Settings& settings;
    Language& language;
    AppState& state;
    ServiceRequests& service;
    RegistryStore& registry;
    PasswordProtector& passwords;
    MessageBoxes& messages;
    UrlOpener& opener;
    GlobalHotkey& hotkey;
    AtomTable& atoms;
    SignInResults results;
};

} // namespace vantor
