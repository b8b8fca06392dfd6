#include "vpn/l2tp_preparation.h"

#include "support/language.h"
#include "support/process_table.h"
#include "support/pumped_wait.h"
#include "support/registry_accessor.h"
#include "support/service_manager.h"
#include "vpn/vpn_log.h"

namespace vantor {

namespace {

const QString valueName = QStringLiteral("ProhibitIpSec");
// The same value: registry names compare without case.
const QString preparedValueName = QStringLiteral("ProhibitIPSec");
const QString sharedHostName = QStringLiteral("svchost.exe");
const QString sharedHostGroup = QStringLiteral("-k netsvc");
constexpr int serviceWaitMs = 1000;
constexpr int settleWaitMs = 10000;

bool isOne(const std::optional<RegistryValue>& value) {
    return value && value->type == RegistryType::DWord && value->number == 1;
}

} // namespace

QStringList L2tpPreparation::services() {
    return {
        QStringLiteral("AudioSrv"), QStringLiteral("CryptSvc"),          QStringLiteral("RasMan"),
        QStringLiteral("Dhcp"),     QStringLiteral("lanmanworkstation"), QStringLiteral("netman")};
}

L2tpPreparation::L2tpPreparation(RegistryStore& registry, ProcessTable& processes,
                                 ServiceControl& services, const Language& language,
                                 L2tpPrompts prompts)
    : m_registry(registry), m_processes(processes), m_services(services), m_language(language),
      m_prompts(std::move(prompts)), m_wait(pumpedWait) {}

QString L2tpPreparation::pick(const QString& english, const QString& simplified) const {
    return m_language.pick(english, simplified);
}

L2tpReadiness L2tpPreparation::checkReadiness() {
    RegistryAccessor key(m_registry, RegistryRoot::LocalMachine);
    if (!key.openKey(u'\\' + parametersKey() + u'\\', false)) {
        qCWarning(lcVpn) << "dial-up parameters unreachable: dialing in mode one";
        m_prompts.tell(L2tpPrompts::Icon::None,
                       pick(QStringLiteral("System error, does not support L2TP, will be linked "
                                           "with PPTP"),
                            QStringLiteral("系统出错，不支持L2TP，将以PPTP模式连接")));
        return L2tpReadiness::UsePptp;
    }
    // A value of another type is not the 1 the dial needs: it is replaced like a wrong number.
    if (isOne(key.value(valueName)))
        return L2tpReadiness::Ready;

    try {
        key.writeInteger(valueName, 1);
    } catch (const RegistryError& error) {
        qCWarning(lcVpn) << "cannot write" << valueName << error.what();
    }
    key.closeKey();
    const QString first = QStringLiteral(
        "1、此台电脑是第一次使用L2TP模式，点击确定后将自动进行必要的参数设置，请稍等10秒左右");
    const QString second =
        QStringLiteral("2、如果导致您的网络断线或无法成功连接，请重新启动电脑再试");
    const QString notice =
        m_language.index() == Language::English
            ? QStringLiteral("1、Setting L2TP parameters, please wait for 10 seconds\r\n\r\n"
                             "2、If there is a special problem, please restart your computer")
            : m_language.chinese(first) + QStringLiteral("\r\n\r\n") + m_language.chinese(second);
    m_prompts.tell(L2tpPrompts::Icon::None, notice);
    if (m_prompts.status)
        m_prompts.status(
            pick(QStringLiteral("Setting L2TP parameters, please wait for 10 seconds..."),
                 QStringLiteral("正在进行L2TP设置，请稍等10秒左右......")));
    prepare();
    return L2tpReadiness::Ready;
}

void L2tpPreparation::prepare() {
    if (!m_preparing.run([this] { runPreparation(); }))
        qCDebug(lcVpn) << "L2TP preparation already running";
}

void L2tpPreparation::runPreparation() {
    m_ending = false;
    try {
        RegistryAccessor key(m_registry, RegistryRoot::LocalMachine);
        if (key.openKey(parametersKey(), true))
            key.writeInteger(preparedValueName, 1);
    } catch (const RegistryError& error) {
        qCWarning(lcVpn) << "cannot write" << preparedValueName << error.what();
    }

    const qint64 host = sharedServiceHost();
    if (host == 0) {
        qCDebug(lcVpn) << "no shared service host running: no service restarted";
        return;
    }
    const bool ended = m_processes.terminate(host);
    qCDebug(lcVpn) << "shared service host" << host << (ended ? "ended" : "could not be ended");
    startServices();
    if (!m_ending)
        m_wait(settleWaitMs);
}

qint64 L2tpPreparation::sharedServiceHost() {
    for (const ProcessEntry& process : m_processes.snapshot()) {
        if (process.executable != sharedHostName)
            continue;
        if (m_processes.commandLine(process.pid).contains(sharedHostGroup))
            return process.pid;
    }
    return 0;
}

void L2tpPreparation::startServices() {
    TServiceManager manager(m_services);
    manager.Connect();
    for (const QString& service : services()) {
        // Every failure is ignored: an unknown service simply does not start.
        manager.OpenServiceConnection(service);
        manager.StartService();
        if (!m_wait(serviceWaitMs)) {
            m_ending = true;
            return;
        }
        manager.StartService();
    }
}

void L2tpPreparation::L2TPQ1Click() {
    // Clicked while a preparation waits: that one is doing the work already.
    if (m_preparing.isRunning())
        return;
    if (!m_prompts.ask(pick(QStringLiteral("Will force L2TP settings ?"),
                            QStringLiteral("确定要强制生效L2TP的设置吗？"))))
        return;
    prepare();
    const QString done = m_language.index() == Language::Traditional
                             ? m_language.chinese(QStringLiteral("强制生效完成,尝试继续连接"))
                             : pick(QStringLiteral("Have finished setting!\r\n\r\nTry to connect"),
                                    QStringLiteral("强制生效OK!\r\n\r\n尝试继续连接"));
    m_prompts.tell(L2tpPrompts::Icon::Information, done);
}

} // namespace vantor
