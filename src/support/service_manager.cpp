#include "support/service_manager.h"

#include "support/service_control.h"

namespace vantor {

namespace {

QString startTypeText(ServiceStartType type) {
    switch (type) {
    case ServiceStartType::Automatic:
        return QStringLiteral("auto");
    case ServiceStartType::OnDemand:
        return QStringLiteral("manual");
    case ServiceStartType::Disabled:
        return QStringLiteral("disable");
    case ServiceStartType::Unknown:
        break;
    }
    return {};
}

} // namespace

TServiceManager::TServiceManager(ServiceControl& control) : m_control(control) {}

QString TServiceManager::stateText(int state) {
    switch (ServiceState(state)) {
    case ServiceState::Stopped:
        return QStringLiteral("stopped");
    case ServiceState::StartPending:
        return QStringLiteral("start pending");
    case ServiceState::StopPending:
        return QStringLiteral("stop pending");
    case ServiceState::Running:
        return QStringLiteral("running");
    case ServiceState::ContinuePending:
        return QStringLiteral("continue pending");
    case ServiceState::PausePending:
        return QStringLiteral("pause pending");
    case ServiceState::Paused:
        return QStringLiteral("paused");
    case ServiceState::Unknown:
        break;
    }
    return {};
}

bool TServiceManager::Connect(const QString& MachineName, const QString& DatabaseName,
                              unsigned /*Access*/) {
    m_service.clear();
    m_connected = MachineName.isEmpty() && DatabaseName.isEmpty() && m_control.reachable();
    return m_connected;
}

bool TServiceManager::OpenServiceConnection(const QString& ServiceName) {
    m_service.clear();
    if (!m_connected || ServiceName.isEmpty() || !m_control.exists(ServiceName))
        return false;
    m_service = ServiceName;
    return true;
}

bool TServiceManager::StartService() {
    if (m_service.isEmpty() || m_control.state(m_service) == ServiceState::Running)
        return false;
    return m_control.start(m_service);
}

bool TServiceManager::StartService(int NumberOfArgument, const QStringList& ServiceArgVectors) {
    if (NumberOfArgument > 0 || !ServiceArgVectors.isEmpty())
        return false;
    return StartService();
}

bool TServiceManager::StopService() {
    return !m_service.isEmpty() && m_control.stop(m_service);
}

void TServiceManager::PauseService() {
    if (!m_service.isEmpty())
        m_control.pause(m_service);
}

void TServiceManager::ContinueService() {
    if (!m_service.isEmpty())
        m_control.resume(m_service);
}

void TServiceManager::ShutdownService() {}

int TServiceManager::GetStatus() {
    return m_service.isEmpty() ? 0 : int(m_control.state(m_service));
}

bool TServiceManager::ServiceRunning() {
    return GetStatus() == int(ServiceState::Running);
}

bool TServiceManager::ServiceStopped() {
    return GetStatus() == int(ServiceState::Stopped);
}

bool TServiceManager::EnableService(const QString& ServiceName) {
    return m_control.setStartType(ServiceName, ServiceStartType::Automatic);
}

bool TServiceManager::ManualService(const QString& ServiceName) {
    return m_control.setStartType(ServiceName, ServiceStartType::OnDemand);
}

bool TServiceManager::DisableService(const QString& ServiceName) {
    return m_control.setStartType(ServiceName, ServiceStartType::Disabled);
}

bool TServiceManager::GetSvcList() {
    if (!m_connected)
        return false;
    const std::optional<QList<ServiceEntry>> services = m_control.list();
    if (!services)
        return false;
    f_svrlist.clear();
    for (const ServiceEntry& service : *services) {
        tSvrlist record;
        record.svrname = service.name;
        record.displayname = service.displayName;
        record.svrpath = service.executable.toLower();
        // No version information on the service's file here: the publisher stays empty.
        record.ismicrosoft =
            record.publisher.toLower().contains(QLatin1String("microsoft corporation"));
        record.svrtype = startTypeText(service.startType);
        record.status = stateText(int(service.state));
        f_svrlist.append(record);
    }
    return true;
}

} // namespace vantor
