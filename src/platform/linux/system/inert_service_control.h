#pragma once

#include "support/service_control.h"

namespace vantor {

// The service manager the program hands the L2TP preparation on Linux: reachable, but knowing no
// service, so the preparation's requests to start again the dial-up services of the program's
// first platform start nothing (those services do not exist here, and their names would be
// another package's units). It starts, stops, pauses and changes nothing, and lists nothing.
class InertServiceControl final : public ServiceControl {
public:
    bool reachable() override;
    bool exists(const QString& service) override;
    bool start(const QString& service) override;
    bool stop(const QString& service) override;
    bool pause(const QString& service) override;
    bool resume(const QString& service) override;
    ServiceState state(const QString& service) override;
    bool setStartType(const QString& service, ServiceStartType type) override;
    std::optional<QList<ServiceEntry>> list() override;
};

} // namespace vantor
