// The timers of the main window, stopped, with their design intervals. The subsystems that own
// their handlers start them. The connection's own timers live in its core.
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
    t.vercheck = timer("vercheck", 15000);
    return t;
}

} // namespace vantor
