#include "runtime_state.h"

#include <QDateTime>
#include <algorithm>

namespace vantor::refserver {

NetworkAnnouncement RuntimeState::network() const {
    std::lock_guard lock(m_mutex);
    return m_network;
}

void RuntimeState::setNetwork(const NetworkAnnouncement& network) {
    std::lock_guard lock(m_mutex);
    m_network = network;
}

RegistrationSettings RuntimeState::registration() const {
    std::lock_guard lock(m_mutex);
    return m_registration;
}

void RuntimeState::setRegistration(const RegistrationSettings& registration) {
    std::lock_guard lock(m_mutex);
    m_registration = registration;
}

int RuntimeState::liveWindowSeconds() const {
    std::lock_guard lock(m_mutex);
    return m_liveWindowSeconds;
}

void RuntimeState::setLiveWindowSeconds(int seconds) {
    std::lock_guard lock(m_mutex);
    m_liveWindowSeconds = seconds;
}

qint64 RuntimeState::now() const {
    return QDateTime::currentSecsSinceEpoch() + clockOffsetSeconds();
}

int RuntimeState::clockOffsetSeconds() const {
    std::lock_guard lock(m_mutex);
    return m_clockOffsetSeconds;
}

void RuntimeState::setClockOffsetSeconds(int seconds) {
    std::lock_guard lock(m_mutex);
    m_clockOffsetSeconds = seconds;
}

int RuntimeState::addFault(FaultRule rule) {
    std::lock_guard lock(m_mutex);
    rule.id = m_nextFaultId++;
    m_faults.push_back(rule);
    return rule.id;
}

bool RuntimeState::removeFault(int id) {
    std::lock_guard lock(m_mutex);
    const auto before = m_faults.size();
    std::erase_if(m_faults, [id](const FaultRule& rule) { return rule.id == id; });
    return m_faults.size() != before;
}

void RuntimeState::clearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

std::vector<FaultRule> RuntimeState::faults() const {
    std::lock_guard lock(m_mutex);
    return m_faults;
}

std::optional<FaultRule> RuntimeState::takeFault(const QString& listener, const QString& path) {
    std::lock_guard lock(m_mutex);
    const auto match = std::find_if(m_faults.begin(), m_faults.end(), [&](const FaultRule& rule) {
        return (rule.listener.isEmpty() || rule.listener == listener) &&
               (rule.path.isEmpty() || rule.path == path);
    });
    if (match == m_faults.end())
        return std::nullopt;
    FaultRule rule = *match;
    if (match->remaining > 0 && --match->remaining == 0)
        m_faults.erase(match);
    return rule;
}

} // namespace vantor::refserver
