#include "vpn/link_texts.h"

namespace vantor {

bool isDialFailure(int linkState) {
    return linkState >= 602 && linkState <= 1000;
}

QString dialFailureReason(int code, const Language& language) {
    switch (code) {
    case 930:
        return language.pick(QStringLiteral("cannot be authenticated"),
                             QStringLiteral("服务器无法进行身份验证"));
    case 691:
        return language.pick(QStringLiteral("Username or password cannot be verified"),
                             QStringLiteral("用户名和密码无法验证"));
    case 619:
    case 800:
        return language.pick(QStringLiteral("May your network to limit or the line fault"),
                             QStringLiteral("可能您的网络有限制或此线路存在故障"));
    case 633:
    case 756:
        return language.pick(
            QStringLiteral("System fault, please open the client or restart the computer"),
            QStringLiteral("系统故障，请重新打开客户端或重新启动电脑"));
    default:
        return language.pick(QStringLiteral("Unable to connect, please replace the line"),
                             QStringLiteral("无法连接，请更换线路"));
    }
}

QString dialFailureText(int code, const Language& language) {
    return language.pick(QStringLiteral("Error:"), QStringLiteral("错误：")) +
           QString::number(code) + QLatin1Char(' ') + dialFailureReason(code, language);
}

std::uint64_t roundedKilobytes(std::uint64_t bytes) {
    std::uint64_t kilobytes = bytes / 1000;
    const std::uint64_t rest = bytes % 1000;
    if (rest > 500 || (rest == 500 && kilobytes % 2 == 1))
        ++kilobytes;
    return kilobytes;
}

QString onlineTimeText(std::int64_t milliseconds) {
    constexpr std::int64_t day = 24 * 3600;
    std::int64_t seconds = (milliseconds < 0 ? 0 : milliseconds / 1000) % day;
    const auto two = [](std::int64_t value) {
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    };
    return two(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) + QLatin1Char(':') +
           two(seconds % 60);
}

QString statisticsLine(std::uint64_t bytesSent, std::uint64_t bytesReceived,
                       std::int64_t onlineMilliseconds, const Language& language) {
    return language.pick(QStringLiteral("Data:"), QStringLiteral("已加速:")) +
           QString::number(roundedKilobytes(bytesSent)) + QStringLiteral("KB/") +
           QString::number(roundedKilobytes(bytesReceived)) + QStringLiteral("KB") +
           language.pick(QStringLiteral("  Time:"), QStringLiteral("  在线时间:")) +
           onlineTimeText(onlineMilliseconds);
}

} // namespace vantor
