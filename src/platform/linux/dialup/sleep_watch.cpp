#include "platform/linux/dialup/sleep_watch.h"

#include "platform/linux/dialup/dialup_log.h"

#include <QDBusConnection>

namespace vantor {

namespace {
const QString Login = QStringLiteral("org.freedesktop.login1");
const QString LoginPath = QStringLiteral("/org/freedesktop/login1");
const QString LoginManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString PrepareForSleep = QStringLiteral("PrepareForSleep");
} // namespace

SleepWatch::SleepWatch(std::function<void()> onWake, QObject* parent)
    : QObject(parent), m_onWake(std::move(onWake)) {
    QDBusConnection bus = QDBusConnection::systemBus();
    // Only logind's own signal counts (the bus matches the sender to the name's owner): anyone
    // else on the bus could otherwise make us probe the link at will.
    m_watching = bus.isConnected() && bus.connect(Login, LoginPath, LoginManager, PrepareForSleep,
                                                  this, SLOT(prepareForSleep(bool)));
    if (!m_watching)
        qCDebug(lcDialup) << "no system bus: a wake-up from sleep is not noticed";
}

SleepWatch::~SleepWatch() {
    if (m_watching)
        QDBusConnection::systemBus().disconnect(Login, LoginPath, LoginManager, PrepareForSleep,
                                                this, SLOT(prepareForSleep(bool)));
}

void SleepWatch::prepareForSleep(bool goingToSleep) {
    if (goingToSleep || !m_onWake)
        return;
    qCInfo(lcDialup) << "the machine woke: checking the link";
    m_onWake();
}

} // namespace vantor
