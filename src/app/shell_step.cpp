#include "app/shell_step.h"

namespace vantor {

std::array<ShellStep, shellStepCount> allShellSteps() {
    std::array<ShellStep, shellStepCount> steps{};
    for (int i = 0; i < shellStepCount; ++i)
        steps[std::size_t(i)] = ShellStep(i);
    return steps;
}

QLatin1String shellStepName(ShellStep step) {
    switch (step) {
    case ShellStep::LoadIpHelper:
        return QLatin1String("loadIpHelper");
    case ShellStep::CreateDialupComponents:
        return QLatin1String("createDialupComponents");
    case ShellStep::PrepareLineTree:
        return QLatin1String("prepareLineTree");
    case ShellStep::ReserveRoutes:
        return QLatin1String("reserveRoutes");
    case ShellStep::CreateSettingsWindow:
        return QLatin1String("createSettingsWindow");
    case ShellStep::RebuildAreaBar:
        return QLatin1String("rebuildAreaBar");
    case ShellStep::SelectFirstArea:
        return QLatin1String("selectFirstArea");
    case ShellStep::ClickRestoredArea:
        return QLatin1String("clickRestoredArea");
    case ShellStep::RoutingModeChanged:
        return QLatin1String("routingModeChanged");
    case ShellStep::RememberLocalDns:
        return QLatin1String("rememberLocalDns");
    case ShellStep::StoreLastAreaAndLine:
        return QLatin1String("storeLastAreaAndLine");
    case ShellStep::StopBatchTest:
        return QLatin1String("stopBatchTest");
    case ShellStep::RemoveRoutes:
        return QLatin1String("removeRoutes");
    case ShellStep::ClosePreviousConnection:
        return QLatin1String("closePreviousConnection");
    case ShellStep::DestroyDialupComponents:
        return QLatin1String("destroyDialupComponents");
    case ShellStep::Disconnect:
        return QLatin1String("disconnect");
    case ShellStep::OpenSettings:
        return QLatin1String("openSettings");
    case ShellStep::OpenRegistration:
        return QLatin1String("openRegistration");
    case ShellStep::OpenTopUp:
        return QLatin1String("openTopUp");
    case ShellStep::OpenPasswordChange:
        return QLatin1String("openPasswordChange");
    }
    return QLatin1String("unknown");
}

} // namespace vantor
