#include "endpoints.h"

#include "pages.h"

#include <QDateTime>

namespace vantor::refserver {

namespace {

const QByteArray servicePrefix = QByteArrayLiteral("/sysadmin/useradmin/");

// The request's name without its directory, ".php" and language suffix, and that language.
struct ScriptName {
    QByteArray base;
    Language language = Language::Simplified;
};

std::optional<ScriptName> scriptName(const QByteArray& path) {
    if (!path.startsWith(servicePrefix) || !path.endsWith(".php"))
        return std::nullopt;
    ScriptName script{path.mid(servicePrefix.size()).chopped(4), Language::Simplified};
    static const QByteArray suffixed[] = {"usercheckqz06", "vpnlistqz06", "flushvpnlistqz06",
                                          "datecheckqz06"};
    for (const QByteArray& base : suffixed) {
        if (script.base == base + "_en")
            return ScriptName{base, Language::English};
        if (script.base == base + "_tw")
            return ScriptName{base, Language::Traditional};
    }
    return script;
}

QString expiryDate(qint64 expiresAt) {
    return QDateTime::fromSecsSinceEpoch(expiresAt).toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

Endpoints::Endpoints(const Settings& settings, Store& store, Accounts& accounts,
                     RuntimeState& state, const AnsiCodec& codec,
                     const TraditionalConverter& traditional)
    : m_settings(settings), m_store(store), m_accounts(accounts), m_state(state), m_codec(codec),
      m_traditional(traditional) {}

QString Endpoints::localized(const QString& simplified, const QString& english,
                             Language language) const {
    switch (language) {
    case Language::English:
        return english;
    case Language::Traditional: {
        std::lock_guard lock(m_traditionalMutex);
        return m_traditional.toTraditional(simplified);
    }
    case Language::Simplified:
        break;
    }
    return simplified;
}

ServiceReply Endpoints::textReply(const QString& text) const {
    return ServiceReply{200, "text/html; charset=" + m_settings.system.ansiCodepage.toLatin1(),
                        m_codec.encode(text)};
}

std::optional<ServiceReply> Endpoints::handle(const ServiceRequest& request) {
    if (const auto page =
            staticPage(QString::fromUtf8(request.path), m_codec, m_settings.system.ansiCodepage))
        return ServiceReply{200, page->contentType, page->body};
    const std::optional<ScriptName> script = scriptName(request.path);
    if (!script)
        return std::nullopt;
    // Like the scripts this stands in for, fields are taken from the body and the query alike.
    FormFields fields = parseForm(request.body.toStdString());
    const FormFields query = parseForm(request.query.toStdString());
    for (auto field = query.cbegin(); field != query.cend(); ++field) {
        if (!fields.contains(field.key()))
            fields.insert(field.key(), field.value());
    }
    const QByteArray& base = script->base;
    const Language language = script->language;
    if (base == "netcheckqz06")
        return textReply(networkCheck(request));
    if (base == "usercheckqz06")
        return textReply(signIn(fields, language));
    if (base == "vpnlistqz06" || base == "flushvpnlistqz06")
        return textReply(catalogue(fields, language));
    if (base == "ipcheckqz06")
        return textReply(lineDetails(fields));
    if (base == "statuscheckqz06")
        return textReply(statusReport(fields));
    if (base == "datecheckqz06")
        return textReply(accountCheck(fields, language));
    if (base == "user_self_new_saveqz06")
        return textReply(registration(fields));
    if (base == "reckon_new_saveqz06")
        return textReply(topUp(fields));
    if (base == "mypass_saveqz06")
        return textReply(passwordChange(fields));
    return std::nullopt;
}

QString Endpoints::networkCheck(const ServiceRequest& request) const {
    const NetworkAnnouncement network = m_state.network();
    return request.remoteAddress + u'-' + network.bypass + u'|' + network.version + u'-' +
           network.mode + u'|' + network.node + u'|' + network.download + u'|' + network.flag;
}

QString Endpoints::signIn(const FormFields& form, Language language) {
    const AccountCheck check =
        m_accounts.check(form.value(QStringLiteral("UserID")),
                         form.value(QStringLiteral("Upassword")), m_state.now());
    switch (check.state) {
    case AccountState::Wrong:
        return QStringLiteral("error");
    case AccountState::Expired:
        return QStringLiteral("expire");
    case AccountState::UsedUp:
        return QStringLiteral("useup");
    case AccountState::Valid:
        break;
    }
    const QString date = expiryDate(check.account->expiresAt);
    const QString days = QString::number(check.daysLeft);
    const bool freeTest = check.account->freeTest;
    return localized((freeTest ? QStringLiteral("免费测试 ") : QString()) +
                         QStringLiteral("到期时间:%1 剩余天数:%2").arg(date, days),
                     (freeTest ? QStringLiteral("Free test ") : QString()) +
                         QStringLiteral("Expire:%1 remaind day:%2").arg(date, days),
                     language);
}

QString Endpoints::catalogue(const FormFields& query, Language language) {
    if (!m_accounts.catalogueTokenMatches(query.value(QStringLiteral("viewuser")),
                                          query.value(QStringLiteral("viewstr"))))
        return {};
    return catalogueText(m_store.areas(), m_store.lines(), language, m_settings.protocol);
}

QString Endpoints::lineDetails(const FormFields& form) {
    const QString user = form.value(QStringLiteral("username"));
    const QString password = form.value(QStringLiteral("Upassword"));
    if (m_accounts.check(user, password, m_state.now()).state != AccountState::Valid ||
        !m_accounts.checkCodeMatches(user, password, form.value(QStringLiteral("checkcode"))))
        return {};
    const std::optional<LineRecord> line =
        m_store.findLineByAddress(form.value(QStringLiteral("serverip")));
    if (!line)
        return {};
    return lineDetailsAnswer(*line, user, m_settings.protocol);
}

QString Endpoints::statusReport(const FormFields& form) {
    const std::optional<AccountRecord> account =
        m_store.findAccount(form.value(QStringLiteral("username")));
    SessionReport report{
        form.value(QStringLiteral("uniqueid")),   form.value(QStringLiteral("serverip")),
        form.value(QStringLiteral("userpeerip")), form.value(QStringLiteral("clientip")),
        form.value(QStringLiteral("xmitdata")),   form.value(QStringLiteral("recvdata")),
        form.value(QStringLiteral("onlinetime"))};
    if (!account || report.uniqueId.isEmpty())
        return QStringLiteral("error");
    const qint64 time = m_state.now();
    const bool allowed =
        m_store.reportSession(*account, report, time, time - m_state.liveWindowSeconds());
    return allowed ? QStringLiteral("ok") : m_settings.protocol.onlineLimitCode;
}

QString Endpoints::accountCheck(const FormFields& form, Language language) {
    const AccountCheck check =
        m_accounts.check(form.value(QStringLiteral("UserID")),
                         form.value(QStringLiteral("Upassword")), m_state.now());
    switch (check.state) {
    case AccountState::Wrong:
        return QStringLiteral("error");
    case AccountState::Expired:
        return QStringLiteral("expire");
    case AccountState::UsedUp:
        return QStringLiteral("useup");
    case AccountState::Valid:
        break;
    }
    const QString days = QString::number(check.daysLeft);
    return localized(QStringLiteral("剩余天数:") + days, QStringLiteral("remaind day:") + days,
                     language);
}

QString Endpoints::registration(const FormFields& form) {
    const ContactDetails contact{
        form.value(QStringLiteral("User_True")), form.value(QStringLiteral("User_Mobile")),
        form.value(QStringLiteral("Email_Address")), form.value(QStringLiteral("User_QQ")),
        form.value(QStringLiteral("User_Address"))};
    const RegistrationSettings settings = m_state.registration();
    switch (m_accounts.registerAccount(form.value(QStringLiteral("UserID")),
                                       form.value(QStringLiteral("Upassword")),
                                       form.value(QStringLiteral("Upassword2")), contact,
                                       settings.open, settings.trialDays, m_state.now())) {
    case RegistrationResult::Closed:
        return QStringLiteral("1");
    case RegistrationResult::Duplicate:
        return QStringLiteral("2");
    case RegistrationResult::Ok:
        return QStringLiteral("ok");
    case RegistrationResult::Invalid:
        break;
    }
    return QStringLiteral("fail");
}

QString Endpoints::topUp(const FormFields& form) {
    switch (m_accounts.topUp(form.value(QStringLiteral("UserID")),
                             form.value(QStringLiteral("Upassword")),
                             form.value(QStringLiteral("mycardid")),
                             form.value(QStringLiteral("mycardpass")), m_state.now())) {
    case TopUpResult::WrongAccount:
        return QStringLiteral("1");
    case TopUpResult::WrongCard:
        return QStringLiteral("2");
    case TopUpResult::ExpiredCard:
        return QStringLiteral("3");
    case TopUpResult::Ok:
        break;
    }
    return QStringLiteral("ok");
}

QString Endpoints::passwordChange(const FormFields& form) {
    switch (m_accounts.changePassword(
        form.value(QStringLiteral("UserID")), form.value(QStringLiteral("Upassword")),
        form.value(QStringLiteral("Upassword1")), form.value(QStringLiteral("Upassword2")))) {
    case PasswordChangeResult::WrongAccount:
        return QStringLiteral("1");
    case PasswordChangeResult::Ok:
        return QStringLiteral("ok");
    case PasswordChangeResult::Invalid:
        break;
    }
    return QStringLiteral("fail");
}

} // namespace vantor::refserver
