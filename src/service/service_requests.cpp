/*
 * Builds the URLs and form fields of the account service's requests and sends them as page fetches
 * or form posts. The network check comes first, and adoptNodes turns its answer into the main and
 * fallback nodes that nodeUrl and postWithRetry read. Until nodes are set, the main node is empty
 * and such URLs have no host. A retry inside signIn or accountCheck can replace the main node,
 * which redirects later requests too.
 */
#include "service/service_requests.h"

#include "service/node_address.h"
#include "service/page_fetch.h"

#include <QCoreApplication>
#include <QUrl>

namespace vantor {

namespace {

const QString adminPath = QStringLiteral("/sysadmin/useradmin/");
const QString servicePort = QStringLiteral(":8006");
const QString systemPort = QStringLiteral(":8005");

QString http(const QString& hostAndPort, const QString& path) {
    return QStringLiteral("http://") + hostAndPort + path;
}

} // namespace

// Dynamic initialisation within one source file runs in order of definition, so adminPath has to
// stay above the three paths built from it.
const QString ServiceRequests::registrationPath =
    adminPath + QStringLiteral("user_self_new_saveqz06.php");
const QString ServiceRequests::topUpPath = adminPath + QStringLiteral("reckon_new_saveqz06.php");
const QString ServiceRequests::passwordChangePath =
    adminPath + QStringLiteral("mypass_saveqz06.php");

// The hosts are copied, but the language and the codec are kept as references, so both must
// outlive this object.
ServiceRequests::ServiceRequests(const ServiceHosts& hosts, const Language& language,
                                 const AnsiCodec& codec)
    : m_hosts(hosts), m_language(language), m_codec(codec) {}

QString ServiceRequests::systemNode() const {
    return m_hosts.system + systemPort;
}

QString ServiceRequests::nodeUrl(const QString& path) const {
    return http(m_nodes.main, path);
}

// The suffix is asked for on each call and goes between stem and extension: stem "usercheckqz06"
// with a suffix "X" ends in "usercheckqz06X.php".
QString ServiceRequests::suffixed(const QString& stem) const {
    return adminPath + stem + m_language.serviceSuffix() + QStringLiteral(".php");
}

NetworkCheck ServiceRequests::networkCheck() const {
    const QString path = adminPath + QStringLiteral("netcheckqz06.php");
    QString reply = pageFetch(http(m_hosts.check + servicePort, path), m_codec);
    // pageFetch reports failure only as empty text, so a check host that answers with an empty
    // body is passed over just like one that cannot be reached.
    if (!reply.isEmpty())
        return {reply, CheckSource::CheckHost};
    reply = pageFetch(http(systemNode(), path), m_codec);
    if (!reply.isEmpty())
        return {reply, CheckSource::SystemHost};
    return {};
}

void ServiceRequests::adoptNodes(CheckSource source, const QString& namedNode) {
    // Only a host or host:port may head the later URLs; anything else is no node.
    const QString node = isNodeAddress(namedNode) ? namedNode : QString();
    // If the check host names "a.example:80", that becomes the main node and the system node the
    // fallback; if the system host answered, the roles are swapped. A rejected name leaves its
    // role empty, and CheckSource::None leaves both nodes as they were.
    if (source == CheckSource::CheckHost)
        m_nodes = {node, systemNode()};
    else if (source == CheckSource::SystemHost)
        m_nodes = {systemNode(), node};
}

QString ServiceRequests::postWithRetry(const QString& path, const Form& form) {
    // Only a missing value leads to the retry. A post that completes with an empty body is
    // returned as it is, and the main node stays.
    if (std::optional<QString> reply = tryFormPost(nodeUrl(path), form, m_codec))
        return *reply;
    std::optional<QString> retry = tryFormPost(http(m_nodes.fallback, path), form, m_codec);
    if (!retry)
        return {};
    // Reached only once the fallback has completed a post. From here both nodes are the same, so a
    // later retry goes to the same host again until the nodes are set anew.
    m_nodes.main = m_nodes.fallback;
    return *retry;
}

QString ServiceRequests::postAndPump(const QString& url, const Form& form,
                                     std::chrono::milliseconds timeout) const {
    QString reply = formPost(url, form, m_codec, timeout);
    // Pending events are handled before the reply is returned, so their handlers can run and
    // change state between the post and the caller's next statement.
    QCoreApplication::processEvents();
    return reply;
}

QString ServiceRequests::signIn(const QString& user, const QString& password) {
    return postWithRetry(
        suffixed(QStringLiteral("usercheckqz06")),
        {{QStringLiteral("UserID"), user}, {QStringLiteral("Upassword"), password}});
}

// Token and user are percent-encoded so that their own characters cannot split the query: "a+b&c"
// becomes "a%2Bb%26c". The finished address contains the token and should stay out of logs.
QString ServiceRequests::catalogueUrl(const QString& stem, const QString& token,
                                      const QString& user) const {
    // The service expects two ampersands before viewuser.
    return nodeUrl(suffixed(stem)) + QStringLiteral("?viewstr=") +
           QString::fromLatin1(QUrl::toPercentEncoding(token)) + QStringLiteral("&&viewuser=") +
           QString::fromLatin1(QUrl::toPercentEncoding(user));
}

// Asks the main node only, with no second attempt on the fallback. After a sign-in that had to
// retry, the main node is already the one that answered.
QString ServiceRequests::catalogue(const QString& token, const QString& user) const {
    return pageFetch(catalogueUrl(QStringLiteral("vpnlistqz06"), token, user), m_codec);
}

QString ServiceRequests::catalogueRefresh(const QString& token, const QString& user) const {
    return pageFetch(catalogueUrl(QStringLiteral("flushvpnlistqz06"), token, user), m_codec);
}

// Posts to a path without the language suffix and waits by lineDetailsTimeout instead of the
// default formPostTimeout.
QString ServiceRequests::lineDetails(const QString& serverip, const QString& user,
                                     const QString& password, const QString& checkcode) const {
    return postAndPump(nodeUrl(adminPath + QStringLiteral("ipcheckqz06.php")),
                       {{QStringLiteral("serverip"), serverip},
                        {QStringLiteral("username"), user},
                        {QStringLiteral("Upassword"), password},
                        {QStringLiteral("checkcode"), checkcode}},
                       lineDetailsTimeout);
}

QString ServiceRequests::statusReport(const StatusReport& r) const {
    return postAndPump(nodeUrl(adminPath + QStringLiteral("statuscheckqz06.php")),
                       {{QStringLiteral("serverip"), r.serverip},
                        {QStringLiteral("userpeerip"), r.userpeerip},
                        {QStringLiteral("clientip"), r.clientip},
                        {QStringLiteral("uniqueid"), r.uniqueid},
                        {QStringLiteral("username"), r.username},
                        {QStringLiteral("xmitdata"), r.xmitdata},
                        {QStringLiteral("recvdata"), r.recvdata},
                        {QStringLiteral("onlinetime"), r.onlinetime}});
}

QString ServiceRequests::accountCheck(const QString& user, const QString& password) {
    return postWithRetry(
        suffixed(QStringLiteral("datecheckqz06")),
        {{QStringLiteral("UserID"), user}, {QStringLiteral("Upassword"), password}});
}

// Call this after the sign-in post, whose retry may replace the main node. The URLs are stored as
// finished texts, so a later switch in accountCheck does not move them.
void ServiceRequests::storeAccountWindowUrls() {
    m_registrationUrl = nodeUrl(registrationPath);
    m_topUpUrl = nodeUrl(topUpPath);
    m_passwordChangeUrl = nodeUrl(passwordChangePath);
}

// An empty stored URL means that storeAccountWindowUrls has not run yet, and the post then goes to
// the account host on servicePort.
QString ServiceRequests::accountWindowUrl(const QString& stored, const QString& path) const {
    return stored.isEmpty() ? http(m_hosts.account + servicePort, path) : stored;
}

QString ServiceRequests::registration(const RegistrationForm& f) const {
    return postAndPump(accountWindowUrl(m_registrationUrl, registrationPath),
                       {{QStringLiteral("UserID"), f.userId},
                        {QStringLiteral("Upassword"), f.password},
                        {QStringLiteral("Upassword2"), f.password2},
                        {QStringLiteral("User_True"), f.trueName},
                        {QStringLiteral("User_Mobile"), f.mobile},
                        {QStringLiteral("Email_Address"), f.email},
                        {QStringLiteral("User_QQ"), f.qq},
                        {QStringLiteral("User_Address"), f.address}});
}

QString ServiceRequests::topUp(const TopUpForm& f) const {
    return postAndPump(accountWindowUrl(m_topUpUrl, topUpPath),
                       {{QStringLiteral("UserID"), f.userId},
                        {QStringLiteral("Upassword"), f.password},
                        {QStringLiteral("mycardid"), f.cardId},
                        {QStringLiteral("mycardpass"), f.cardPassword}});
}

// The field names differ from those of the registration: the new password travels as Upassword1
// and its second entry as Upassword2, while Upassword holds the form's password field.
QString ServiceRequests::passwordChange(const PasswordChangeForm& f) const {
    return postAndPump(accountWindowUrl(m_passwordChangeUrl, passwordChangePath),
                       {{QStringLiteral("UserID"), f.userId},
                        {QStringLiteral("Upassword"), f.password},
                        {QStringLiteral("Upassword1"), f.newPassword},
                        {QStringLiteral("Upassword2"), f.newPassword2}});
}

// Uses a configured host, so the address is complete before any node is known; the same holds for
// bulletinPage.
QString ServiceRequests::bannerPage() const {
    return http(m_hosts.banner + servicePort, QStringLiteral("/qzclient/top.htm"));
}

QString ServiceRequests::bulletinPage() const {
    return http(m_hosts.bulletin + servicePort, QStringLiteral("/qzclient/right.htm"));
}

// Depends on the main node, as newsPage does, so the address has a host only after the nodes are
// set, and it follows a switch to the fallback.
QString ServiceRequests::mainBannerPage() const {
    return nodeUrl(QStringLiteral("/qzclient/maintop.htm"));
}

QString ServiceRequests::newsPage() const {
    return nodeUrl(QStringLiteral("/qzclient/news.htm"));
}

} // namespace vantor
