#pragma once

// A service manager held in memory, for where no real one runs (this machine has no systemd on a
// system bus): services have a state, and every request is recorded as "start RasMan".

#include "support/service_control.h"

#include <QMap>
#include <QStringList>

namespace vantor::test {

class RecordingServiceControl : public ServiceControl {
public:
    bool reachable() override { return canReach; }
    bool exists(const QString& service) override { return states.contains(service); }
    bool start(const QString& service) override {
        requests << QStringLiteral("start ") + service;
        if (!states.contains(service))
            return false;
        // The manager queues the start: the service is on its way, not yet running.
        states[service] = ServiceState::StartPending;
        return true;
    }
    bool stop(const QString& service) override {
        requests << QStringLiteral("stop ") + service;
        return states.contains(service);
    }
    bool pause(const QString& service) override {
        requests << QStringLiteral("pause ") + service;
        return states.contains(service);
    }
    bool resume(const QString& service) override {
        requests << QStringLiteral("resume ") + service;
        return states.contains(service);
    }
    ServiceState state(const QString& service) override {
        return states.value(service, ServiceState::Unknown);
    }
    bool setStartType(const QString& service, ServiceStartType type) override {
        requests << QStringLiteral("type %1 %2").arg(service).arg(int(type));
        return states.contains(service);
    }
    std::optional<QList<ServiceEntry>> list() override {
        if (!canReach)
            return std::nullopt;
        return entries;
    }

    bool canReach = true;
    QMap<QString, ServiceState> states;
    QList<ServiceEntry> entries;
    QStringList requests;
};

} // namespace vantor::test
