#pragma once

#include <QString>
#include <optional>

namespace vantor {

// The in-memory copy of the advanced preferences that the connection reads: the flags as "2"
// (on) and "1" (off), the intervals as decimal text, the hotkey by name. The settings window
// fills them when it loads and when the user saves; until then they are empty (all off).
struct RuntimeSettings {
    QString aclcheck;         // automatic change of line
    QString acltime;          // its interval, seconds
    QString acldelcheck;      // browser cleanup on each automatic change
    QString shortcutkeycheck; // one-key change on the hotkey
    QString shortcutname;     // the hotkey's name
    QString shortcutdelcheck; // browser cleanup on each one-key change
    QString redialcheck;      // automatic redial after a drop
    QString redialtime;       // redial polling interval, seconds
    QString taskmincheck;     // minimise to the tray once connected
    // Block traffic outside the VPN while connecting and changing lines. On unless it is
    // explicitly off ("1"): the safe side before the settings window has loaded.
    QString killswitchcheck;
};

inline bool killSwitchOn(const RuntimeSettings& runtime) {
    return runtime.killswitchcheck != QLatin1String("1");
}

inline bool flagOn(const QString& flag) {
    return flag == QLatin1String("2");
}

// The automatic-change interval in ms, (acltime + 10) s, when automatic change is on and its
// interval is a number of at least 30 seconds; nothing otherwise.
inline std::optional<int> autoChangeIntervalMs(const RuntimeSettings& runtime) {
    bool number = false;
    const int seconds = runtime.acltime.toInt(&number);
    if (!flagOn(runtime.aclcheck) || !number || seconds < 30 || seconds > 2'000'000)
        return std::nullopt;
    return (seconds + 10) * 1000;
}

} // namespace vantor
