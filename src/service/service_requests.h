#pragma once

#include "service/form_post.h"
#include "service/service_nodes.h"
#include "support/language.h"
#include "support/settings.h"

namespace vantor {

// Fields of the status report, in the order they are posted.
struct StatusReport {
    QString serverip;
    QString userpeerip;
    QString clientip;
    QString uniqueid;
    QString username;
    QString xmitdata;
    QString recvdata;
    QString onlinetime;
};

struct RegistrationForm {
    QString userId, password, password2, trueName, mobile, email, qq, address;
};

struct TopUpForm {
    QString userId, password, cardId, cardPassword;
};

struct PasswordChangeForm {
    QString userId, password, newPassword, newPassword2;
};

// Which host answered the network check.
enum class CheckSource { None, CheckHost, SystemHost };

struct NetworkCheck {
    QString reply; // empty when neither host answered
    CheckSource source = CheckSource::None;
};

// Every request the client sends to the account service. Replies are whole bodies decoded with
// the ANSI code page; a failed request is the empty reply. Requests after the network check go
// to the main node; the sign-in and the account check retry once on the fallback node, and a
// retry that completes makes the fallback node the main node.
class ServiceRequests {
public:
    ServiceRequests(const ServiceHosts& hosts, const Language& language, const AnsiCodec& codec);

    const ServiceNodes& nodes() const { return m_nodes; }
    void setNodes(const ServiceNodes& nodes) { m_nodes = nodes; }

    // The system host with the port of its network check, also a fallback node.
    QString systemNode() const;

    // GET from the check host, then from the system host when that reply is empty.
    NetworkCheck networkCheck() const;
    // Sets the nodes from the node named in a network check reply: that node is the main node
    // when the check host answered, else the fallback behind the system host. A named node not in
    // the form host or host:port counts as empty.
    void adoptNodes(CheckSource source, const QString& namedNode);

    QString signIn(const QString& user, const QString& password);
    QString catalogue(const QString& token, const QString& user) const;
    QString catalogueRefresh(const QString& token, const QString& user) const;
    QString lineDetails(const QString& serverip, const QString& user, const QString& password,
                        const QString& checkcode) const;
    QString statusReport(const StatusReport& report) const;
    QString accountCheck(const QString& user, const QString& password);

    // After a sign-in the account windows post to the main node of that moment, before it to the
    // account host.
    void storeAccountWindowUrls();
    QString registration(const RegistrationForm& form) const;
    QString topUp(const TopUpForm& form) const;
    QString passwordChange(const PasswordChangeForm& form) const;

    // Pages shown in the embedded browsers.
    QString bannerPage() const;
    QString bulletinPage() const;
    QString mainBannerPage() const;
    QString newsPage() const;

    // Paths of the account-window posts.
    static const QString registrationPath;
    static const QString topUpPath;
    static const QString passwordChangePath;

private:
    QString nodeUrl(const QString& path) const;
    QString suffixed(const QString& stem) const;
    QString catalogueUrl(const QString& stem, const QString& token, const QString& user) const;
    QString postWithRetry(const QString& path, const Form& form);
    QString postAndPump(const QString& url, const Form& form,
                        std::chrono::milliseconds timeout = formPostTimeout) const;
    QString accountWindowUrl(const QString& stored, const QString& path) const;

    ServiceHosts m_hosts;
    const Language& m_language;
    const AnsiCodec& m_codec;
    ServiceNodes m_nodes;
    QString m_registrationUrl;
    QString m_topUpUrl;
    QString m_passwordChangeUrl;
};

} // namespace vantor
