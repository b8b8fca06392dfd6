#pragma once

// The texts of the sign-in flow: English and Simplified Chinese; Traditional Chinese is made
// from the Simplified text when shown.

namespace vantor {

struct SignInText {
    const char* english;
    const char* simplified;
};

struct SignInTexts {
    SignInText userEmpty{"The user name cannot be empty", "账号不能为空"};
    SignInText passwordEmpty{"Password cannot be empty", "密码必须输入"};
    SignInText connecting{"Connecting to server, please wait......",
                          "请稍候，正在向主节点获取连接信息......"};
    SignInText networkPoor{
        "network quality is poor, please try connecting again or try again later",
        "服务器繁忙或此时网络质量差，请重新尝试连接或稍后再试"};
    SignInText updateNotice{"There have been updated version, the old version may not be "
                            "available, we strongly recommend that you download the latest "
                            "version",
                            "已经新版本，旧版本可能无法使用，建议您下载最新版本"};
    SignInText wrongPassword{"The user name or password is incorrect", "用户名或密码错误"};
    SignInText expired{"This account has expired, please recharge in time to use",
                       "此帐户已过期，请及时充值后才能使用此功能"};
    SignInText trialUsedUp{
        "This account free test time has run out, please register normal account",
        "此帐户免费测试时间已经用完，请注册正式帐户"};
    // Main window labels after a sign-in; the colons are full-width.
    SignInText userPrefix{"UserName：", "用户名："};
    SignInText disconnected{"Disconnected", "未连接"};
    SignInText localIpPrefix{"Local IP：", "本地IP为："};
};

inline constexpr SignInTexts signInTexts{};

} // namespace vantor
