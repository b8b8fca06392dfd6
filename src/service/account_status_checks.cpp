#include "service/account_status_checks.h"

#include "service/service_requests.h"
#include "support/language.h"
#include "support/split.h"

#include <QLoggingCategory>
#include <QRegularExpression>

namespace vantor {

Q_LOGGING_CATEGORY(lcStatusChecks, "vantor.service.status")

namespace {

// Expiry reminders shown between two resets of the count.
constexpr int ExpiryRemindersAllowed = 2;
// Days left from which on the account check reminds the user.
constexpr int RemindFromDaysLeft = 3;
// Update balloons after a sign-in; the timer stops at the tick after the last one.
constexpr int UpdateBalloons = 2;

// A whole number written with an optional sign and decimal digits only.
std::optional<int> wholeNumber(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int number = text.toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

template <class Hook, class... Args> auto call(const Hook& hook, Args&&... args) {
    using Result = decltype(hook(std::forward<Args>(args)...));
    if (!hook)
        return Result();
    return hook(std::forward<Args>(args)...);
}

} // namespace

AccountStatusChecks::AccountStatusChecks(ServiceRequests& service, DialupPort& dialup,
                                         const Language& language, const QString& onlineLimitCode,
                                         AccountStatusHooks hooks, QObject* parent)
    : QObject(parent), m_service(service), m_dialup(dialup), m_language(language),
      m_onlineLimitCode(onlineLimitCode), m_hooks(std::move(hooks)) {
    for (const QString& name : missingHooks())
        qCWarning(lcStatusChecks) << "hook not set:" << name;
}

QStringList AccountStatusChecks::missingHooks() const {
    QStringList missing;
    const auto check = [&missing](const auto& hook, const char* name) {
        if (!hook)
            missing << QLatin1String(name);
    };
    check(m_hooks.connection, "connection");
    check(m_hooks.storeServerAddress, "storeServerAddress");
    check(m_hooks.account, "account");
    check(m_hooks.disconnect, "disconnect");
    check(m_hooks.setStatusLabel, "setStatusLabel");
    check(m_hooks.messageBox, "messageBox");
    check(m_hooks.trayBalloon, "trayBalloon");
    check(m_hooks.stopUpdateReminder, "stopUpdateReminder");
    return missing;
}

QString AccountStatusChecks::text(const char* english, const char* simplified) const {
    return m_language.pick(QString::fromUtf8(english), QString::fromUtf8(simplified));
}

bool AccountStatusChecks::isConnected(DialHandle handle) const {
    DialConnectStatus status;
    return handle != 0 && m_dialup.getConnectStatus(handle, status) == 0 && status.error == 0 &&
           status.state == ras::RASCS_Connected;
}

void AccountStatusChecks::endConnection(const QString& message) {
    call(m_hooks.disconnect);
    call(m_hooks.setStatusLabel, text("Disconnected", "已经断开"));
    call(m_hooks.messageBox, message);
}

void AccountStatusChecks::statuscheckTimer() {
    m_reporting.run([this] { reportStatus(); });
}

void AccountStatusChecks::reportStatus() {
    const ReportedConnection connection = call(m_hooks.connection);
    // Only an established dial is reported; a dial still negotiating sends nothing.
    if (!isConnected(connection.handle))
        return;

    DialStatistics statistics;
    m_dialup.getConnectionStatistics(connection.handle, statistics);
    DialIpProjection projection;
    const QString clientAddress = m_dialup.getIpProjection(connection.handle, projection) == 0
                                      ? projection.clientAddress
                                      : QString();
    QString serverAddress = connection.serverAddress;
    DialEntry entry;
    if (!connection.entryName.isEmpty() &&
        m_dialup.getEntryProperties(connection.entryName, entry) == 0) {
        serverAddress = entry.localPhoneNumber;
        call(m_hooks.storeServerAddress, serverAddress);
    }

    const ReportingAccount account = call(m_hooks.account);
    const qint64 onlineMs = connection.dialStartTime.isValid()
                                ? connection.dialStartTime.msecsTo(QDateTime::currentDateTime())
                                : 0;
    StatusReport report;
    report.serverip = serverAddress;
    report.userpeerip = account.publicAddress;
    report.clientip = clientAddress;
    report.uniqueid = connection.connectionId;
    report.username = account.user;
    report.xmitdata = QString::number(statistics.bytesSent);
    report.recvdata = QString::number(statistics.bytesReceived);
    report.onlinetime = QString::number(onlineMs);
    // The post lets pending events run once; a failed post is dropped until the next tick.
    const QString reply = m_service.statusReport(report);
    if (reply.isEmpty() || m_onlineLimitCode.isEmpty() || reply != m_onlineLimitCode)
        return;
    // A connection taken down or replaced while the post waited is not taken down again.
    if (call(m_hooks.connection).handle != connection.handle || !isConnected(connection.handle))
        return;
    qCInfo(lcStatusChecks) << "the service refused the connection: too many computers online";
    endConnection(text("Your account has been beyond the online computer connection number, "
                       "please check the previous connection is disconnected",
                       "您的帐户已经超出在线电脑连接数，请检查以前的连接是否断开"));
}

void AccountStatusChecks::datecheckTimer() {
    m_checking.run([this] { checkAccount(); });
}

void AccountStatusChecks::checkAccount() {
    const ReportingAccount account = call(m_hooks.account);
    const QString reply = m_service.accountCheck(account.user, account.password);
    if (reply.isEmpty())
        return;

    struct Refusal {
        const char* reply;
        const char* english;
        const char* simplified;
    };
    static const Refusal refusals[] = {
        {"expire", "This account has expired, please recharge in time to use",
         "此帐户已过期，请及时充值后才能使用此功能"},
        {"useup", "This account free test time has run out, please register normal account",
         "此帐户免费测试时间已经用完，请注册正式帐户"},
        {"error", "This account  exist error, please contact customer service",
         "此帐户存在错误，请联系客服人员"},
    };
    for (const Refusal& refusal : refusals) {
        if (reply == QLatin1String(refusal.reply)) {
            qCInfo(lcStatusChecks) << "the account check answered" << refusal.reply;
            endConnection(text(refusal.english, refusal.simplified));
            return;
        }
    }
    remindOfExpiry(reply);
}

void AccountStatusChecks::remindOfExpiry(const QString& reply) {
    if (m_expiryReminders >= ExpiryRemindersAllowed)
        return;
    const QStringList pieces = splitPieces(reply, QStringLiteral(":"), 5);
    const QString marker = text("remaind day", "剩余天数");
    if (!pieces.at(0).contains(marker, Qt::CaseInsensitive))
        return;
    const QString& days = pieces.at(1);
    // Anything but a whole number of days ends the tick quietly.
    const std::optional<int> daysLeft = wholeNumber(days.trimmed());
    if (!daysLeft) {
        qCDebug(lcStatusChecks) << "the account check's day count is not a number";
        return;
    }
    if (*daysLeft > RemindFromDaysLeft)
        return;
    call(m_hooks.trayBalloon, text("Expired prompt", "过期提醒"),
         m_language.index() == Language::English
             ? QStringLiteral("Your Account remaind day:") + days +
                   QStringLiteral("day,please top up in time")
             : m_language.chinese(QStringLiteral("您的帐户剩余天数为")) + days +
                   m_language.chinese(QStringLiteral("天，请及时充值")));
    ++m_expiryReminders;
}

void AccountStatusChecks::vercheckTimer() {
    if (m_updateReminders >= UpdateBalloons) {
        call(m_hooks.stopUpdateReminder);
        return;
    }
    if (call(m_hooks.account).announcedVersion == newerVersion)
        call(m_hooks.trayBalloon, text("Update Info", "更新提示"),
             text("There have been updated version, the old version may not be available, we "
                  "strongly recommend that you download the latest version",
                  "已经有更新版本，强烈建议您下载最新版本"));
    ++m_updateReminders;
}

} // namespace vantor
