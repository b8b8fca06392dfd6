#pragma once

#include "app/app_state.h"
#include "app/sign_in_results.h"
#include "service/service_requests.h"
#include "support/language.h"
#include "support/settings.h"

namespace vantor {

class AtomTable;
class GlobalHotkey;
class IcmpEcho;
class MessageBoxes;
class NetworkConfiguration;
class PasswordProtector;
class RegistryStore;
class UrlOpener;

// What the shell's controllers share for the run: the settings, the language and title, the
// service requests with their nodes, the results of the sign-in, and the ports of the machine.
// The composition root (main, or a test) owns every object referred to here.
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
    CheckKeys checkKeys{}; // derived at the main window's first show, for the check code
    // Set while a dial is up; the connection monitor owns it. Closing the window asks first.
    bool connected = false;
    // Set once the planned routes were added for the dial, cleared when they are removed.
    bool routesApplied = false;
    // ICMP echo of the latency tests; without one every probe finds no ICMP facility.
    IcmpEcho* icmp = nullptr;
    // Routes, DNS settings and IP helper tables; without them those steps do nothing.
    NetworkConfiguration* netconf = nullptr;
};

} // namespace vantor
