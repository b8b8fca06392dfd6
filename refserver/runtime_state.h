#pragma once

#include <QByteArray>
#include <QString>
#include <mutex>
#include <optional>
#include <vector>

namespace vantor::refserver {

// What the network check announces, besides the caller's own address.
struct NetworkAnnouncement {
    QString bypass;  // the address the client keeps outside the tunnel
    QString version; // "6.1" makes the client offer an update
    QString mode;    // update mode; "3" is mandatory
    QString node;    // host:port where this service answers
    QString download;
    QString flag; // "2" shows the client's rotation settings
};

// A test fault on the protocol listeners. Empty listener or path: any.
struct FaultRule {
    int id = 0;
    QString listener; // "address:port"
    QString path;     // exact path, without the query
    int status = 0;   // 0: the normal status
    int delayMs = 0;
    bool hasBody = false; // answer `body` instead of the normal reply
    QByteArray body;
    bool sized = false;   // padded to a size: sent as octet-stream, which is never compressed
    bool chunked = false; // sent in chunks, without a declared length
    int remaining = -1;   // requests it still applies to; -1: no end
};

struct RegistrationSettings {
    bool open = true;
    int trialDays = 1; // free test time of a new account
};

// Mutable settings of the running service, shared by the listeners and the control API.
class RuntimeState {
public:
    NetworkAnnouncement network() const;
    void setNetwork(const NetworkAnnouncement& network);

    RegistrationSettings registration() const;
    void setRegistration(const RegistrationSettings& registration);

    int liveWindowSeconds() const;
    void setLiveWindowSeconds(int seconds);

    // The service's clock, in seconds since the epoch: the system's plus an offset a test sets
    // to move past expiry dates and live windows without waiting.
    qint64 now() const;
    int clockOffsetSeconds() const;
    void setClockOffsetSeconds(int seconds);

    int addFault(FaultRule rule); // returns its id
    bool removeFault(int id);
    void clearFaults();
    std::vector<FaultRule> faults() const;
    // The first rule for this request, counted as used.
    std::optional<FaultRule> takeFault(const QString& listener, const QString& path);

private:
    mutable std::mutex m_mutex;
    NetworkAnnouncement m_network;
    RegistrationSettings m_registration;
    int m_liveWindowSeconds = 600;
    int m_clockOffsetSeconds = 0;
    std::vector<FaultRule> m_faults;
    int m_nextFaultId = 1;
};

} // namespace vantor::refserver
