#pragma once

#include "accounts.h"
#include "catalogue_text.h"
#include "form_data.h"
#include "runtime_state.h"
#include "store.h"
#include "support/settings.h"
#include "support/text_codec.h"

#include <QByteArray>
#include <QString>
#include <mutex>
#include <optional>

namespace vantor::refserver {

// One request to a protocol listener, as received.
struct ServiceRequest {
    QByteArray method;
    QByteArray path;  // as sent, percent-encoding kept
    QByteArray query; // as sent, without the "?"
    QByteArray body;
    QString remoteAddress;
};

struct ServiceReply {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
};

// The service's answers to the client's requests, in the settings' ANSI code page.
class Endpoints {
public:
    Endpoints(const Settings& settings, Store& store, Accounts& accounts, RuntimeState& state,
              const AnsiCodec& codec, const TraditionalConverter& traditional);

    // Nothing for a path the service does not know.
    std::optional<ServiceReply> handle(const ServiceRequest& request);

private:
    QString networkCheck(const ServiceRequest& request) const;
    QString signIn(const FormFields& form, Language language);
    QString catalogue(const FormFields& query, Language language);
    QString lineDetails(const FormFields& form);
    QString statusReport(const FormFields& form);
    QString accountCheck(const FormFields& form, Language language);
    QString registration(const FormFields& form);
    QString topUp(const FormFields& form);
    QString passwordChange(const FormFields& form);

    QString localized(const QString& simplified, const QString& english, Language language) const;
    ServiceReply textReply(const QString& text) const;

    const Settings& m_settings;
    Store& m_store;
    Accounts& m_accounts;
    RuntimeState& m_state;
    const AnsiCodec& m_codec;
    const TraditionalConverter& m_traditional;
    mutable std::mutex m_traditionalMutex; // OpenCC's converter is not documented thread-safe
};

} // namespace vantor::refserver
