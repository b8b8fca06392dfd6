// The timers of the main window, stopped, with their design intervals. The subsystems that own
// their handlers start them and may change the interval (redial and rotation intervals).
#include "app/main_window_parts.h"

#include <QTimer>
#include <QWidget>

namespace vantor {

MainTimers buildMainTimers(QWidget* window) {
    const auto timer = [window](const char* name, int intervalMs) {
        auto* t = new QTimer(window);
        t->setObjectName(QLatin1String(name));
        t->setInterval(intervalMs);
        return t;
    };
    MainTimers t;
    t.mainshow = timer("mainshow", 1000);
    t.Timer1 = timer("Timer1", 2000);
    t.Timer2 = timer("Timer2", 1000);
    t.dialupstatus = timer("dialupstatus", 1000);
    t.dialupcheck = timer("dialupcheck", 14000);
    t.rast12 = timer("rast12", 4000);
    t.statuscheck = timer("statuscheck", 218000);
    t.datecheck = timer("datecheck", 900000);
    t.vercheck = timer("vercheck", 15000);
    t.autodialstatus = timer("autodialstatus", 20000);
    t.autochangeline = timer("autochangeline", 30000);
    t.onechangetime = timer("onechangetime", 15000);
    return t;
}

} // namespace vantor
