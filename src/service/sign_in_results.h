#pragma once

#include "service/derived_keys.h"

#include <QString>

namespace vantor {

// What a successful sign-in leaves for the rest of the run. The nodes live in ServiceRequests.
struct SignInResults {
    bool signedIn = false;
    QString publicAddress;
    QString bypassAddress;
    QString announcedVersion;
    QString updateMode;
    QString downloadAddress;
    QString rotationFlag;  // "2" shows the rotation groups of the settings window
    QString user;          // trimmed
    QString password;      // trimmed; never logged
    QString summary;       // reply of the sign-in post
    SignInKeys keys;       // name key, password key, catalogue token
    CheckKeys checkKeys{}; // derived from keys at the main window's first show, for check codes
    QString catalogueText; // the catalogue reply, empty included
    int updateReminderCount = 0;
};

} // namespace vantor
