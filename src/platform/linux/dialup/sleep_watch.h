#pragma once

#include <QObject>
#include <functional>

namespace vantor {

// logind's word that the machine has woken from sleep (PrepareForSleep(false) of
// org.freedesktop.login1.Manager on the system bus). After a sleep the server may long have
// given our link up while the keepalive still waits for its next turn. Without a system bus or
// logind (a container, a test machine) nothing ever comes, quietly.
class SleepWatch : public QObject {
    Q_OBJECT
public:
    // `onWake` runs on this object's thread, once per wake-up.
    explicit SleepWatch(std::function<void()> onWake, QObject* parent = nullptr);
    ~SleepWatch() override;

    // Whether the subscription was made (a system bus answered).
    bool watching() const { return m_watching; }

private Q_SLOTS:
    void prepareForSleep(bool goingToSleep);

private:
    std::function<void()> m_onWake;
    bool m_watching = false;
};

} // namespace vantor
