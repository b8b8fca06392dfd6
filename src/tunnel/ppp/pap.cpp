/*
 * Runs both ends of a PAP exchange, driven by start, receive and tick; packets leave through send_
 * and the outcome gathers in result_. The authenticatee sends its request, repeats it from tick
 * when deadline_ passes, and ends on an answer or when its tries run out. The authenticator waits
 * for a request, looks up the name, hands the password check to a runner and settles once there is
 * a verdict, which goes into result_ and out as an Ack or Nak.
 */
#include "tunnel/ppp/pap.h"

#include "tunnel/base/dial_error.h"
#include "tunnel/ppp/ppp_frame.h"
#include "tunnel/ppp/ppp_packet.h"

#include <algorithm>

namespace vantor::tunnel {

namespace {
constexpr std::uint8_t authenticateRequest = 1;
constexpr std::uint8_t authenticateAck = 2;
constexpr std::uint8_t authenticateNak = 3;

// The text is cut to what its one-byte length can state: of 300 characters, 255 go out behind a
// length byte of 255.
Bytes messageData(std::string_view message) {
    Bytes data;
    appendU8(data, static_cast<std::uint8_t>(std::min<std::size_t>(message.size(), 255)));
    appendText(data, message.substr(0, 255));
    return data;
}

// A missing length byte, or one claiming more than the data holds, gives an empty string. The
// message is only informative, so the Ack or Nak carrying it still counts.
std::string messageOf(ByteView data) {
    ByteReader reader(data);
    std::uint8_t length = 0;
    ByteView text;
    if (!reader.u8(length) || !reader.take(length, text))
        return {};
    return textOf(text);
}
} // namespace

// The first form present decides alone: when a clear password is stored and differs, neither the
// hash nor the callback is tried. With no form at all nothing matches.
bool passwordMatches(const StoredCredential& stored, std::string_view given) {
    if (stored.clearPassword)
        return equalInConstantTime(viewOf(*stored.clearPassword), viewOf(given));
    if (stored.ntHash)
        return equalInConstantTime(ntPasswordHash(given), *stored.ntHash);
    if (stored.checkPassword)
        return stored.checkPassword(given);
    return false;
}

PapAuthenticatee::PapAuthenticatee(Credentials credentials, PacketSink send, AuthLimits limits)
    : credentials_(std::move(credentials)), send_(std::move(send)), limits_(limits) {}

void PapAuthenticatee::start(TimePoint now) {
    // Each length travels in one byte, so 256 would go out as 0. Such credentials fail here before
    // anything is sent.
    if (credentials_.userName.size() > 255 || credentials_.password.size() > 255) {
        result_.message = "user name or password longer than PAP carries";
        finish(AuthStatus::Failed, dial_error::AuthenticationRefused);
        return;
    }
    tries_ = 0;
    sendRequest(now);
}

void PapAuthenticatee::sendRequest(TimePoint now) {
    // Each try has its own identifier, so an answer to an earlier try no longer matches in
    // receive.
    ++identifier_;
    Bytes data;
    appendU8(data, static_cast<std::uint8_t>(credentials_.userName.size()));
    appendText(data, credentials_.userName);
    appendU8(data, static_cast<std::uint8_t>(credentials_.password.size()));
    appendText(data, credentials_.password);
    Bytes packet = encodeControlPacket(authenticateRequest, identifier_, data);
    send_(ppp::Pap, packet);
    // Both buffers hold the password in the clear; the packet can be wiped only after send_ has
    // had it.
    wipe(data);
    wipe(packet);
    ++tries_;
    deadline_ = now + limits_.retryInterval;
}

void PapAuthenticatee::receive(TimePoint, ByteView bytes) {
    const auto packet = decodeControlPacket(bytes);
    if (!packet || result_.status != AuthStatus::Pending || packet->identifier != identifier_)
        return;
    if (packet->code == authenticateAck) {
        result_.message = messageOf(packet->data);
        finish(AuthStatus::Succeeded, dial_error::None);
    } else if (packet->code == authenticateNak) {
        result_.message = messageOf(packet->data);
        finish(AuthStatus::Failed, dial_error::AuthenticationRefused);
    }
}

void PapAuthenticatee::tick(TimePoint now) {
    if (!deadline_ || now < *deadline_)
        return;
    // The first request counts as a try: with maxTries 3 and an interval of 3 s, requests go out
    // at 0, 3 and 6 s and the exchange fails at 9 s.
    if (tries_ < limits_.maxTries)
        sendRequest(now);
    else
        finish(AuthStatus::Failed, dial_error::AuthenticationTimeout);
}

void PapAuthenticatee::finish(AuthStatus status, int error) {
    result_.status = status;
    result_.error = error;
    deadline_.reset();
}

PapAuthenticator::PapAuthenticator(CredentialLookup lookup, PacketSink send, AuthLimits limits,
                                   CheckRunner runner)
    : lookup_(std::move(lookup)), send_(std::move(send)), limits_(limits),
      runner_(std::move(runner)) {}

void PapAuthenticator::start(TimePoint now) {
    deadline_ = now + limits_.replyTimeout;
}

void PapAuthenticator::receive(TimePoint now, ByteView bytes) {
    const auto packet = decodeControlPacket(bytes);
    if (!packet || packet->code != authenticateRequest)
        return;
    if (result_.status != AuthStatus::Pending) {
        // The peer missed our answer and asks again: it gets the same one.
        reply(packet->identifier);
        return;
    }
    if (awaitingVerdict()) {
        // A repeat while the check runs: the answer goes to the latest request, the one the
        // peer still waits for.
        identifier_ = packet->identifier;
        return;
    }
    ByteReader reader(packet->data);
    std::uint8_t nameLength = 0;
    std::uint8_t passwordLength = 0;
    ByteView name;
    ByteView password;
    // A malformed request is dropped with the deadline still running, so the peer can ask again
    // until then.
    if (!reader.u8(nameLength) || !reader.take(nameLength, name) || !reader.u8(passwordLength) ||
        !reader.take(passwordLength, password))
        return;
    result_.peerName = textOf(name);
    identifier_ = packet->identifier;
    auto stored = lookup_(result_.peerName);
    // Only the callback is left to decide in this case. This has to be worked out before stored is
    // moved into the check.
    const bool slow = stored && !stored->clearPassword && !stored->ntHash;
    // The check owns its credential and password, since a runner may call it after the received
    // packet is gone.
    auto check = [stored = std::move(stored), given = textOf(password)]() mutable {
        const bool matches = stored && passwordMatches(*stored, given);
        wipe(std::span(reinterpret_cast<std::uint8_t*>(given.data()), given.size()));
        AuthVerdict verdict;
        // An unknown name and a wrong password give the same error; the account's own refusal code
        // shows only once the password has matched.
        verdict.granted = matches && stored->refusal == 0;
        if (!verdict.granted)
            verdict.error = matches ? stored->refusal : dial_error::AuthenticationRefused;
        return verdict;
    };
    deadline_.reset();
    askVerdict(runner_, result_.peerName, slow, std::move(check));
    // Sends the answer now if the verdict is already there; otherwise tick keeps asking for it.
    settle(now);
}

void PapAuthenticator::settle(TimePoint now) {
    const auto verdict = takeVerdict(now);
    if (!verdict)
        return;
    // The status must be set before reply, which chooses between Ack and Nak by it.
    result_.status = verdict->granted ? AuthStatus::Succeeded : AuthStatus::Failed;
    result_.error = verdict->granted ? dial_error::None : verdict->error;
    reply(identifier_);
}

void PapAuthenticator::reply(std::uint8_t identifier) {
    const bool ok = result_.status == AuthStatus::Succeeded;
    send_(ppp::Pap, encodeControlPacket(ok ? authenticateAck : authenticateNak, identifier,
                                        messageData(ok ? "Access granted" : "Access denied")));
}

void PapAuthenticator::tick(TimePoint now) {
    if (awaitingVerdict()) {
        settle(now);
        return;
    }
    if (!deadline_ || now < *deadline_)
        return;
    // Nothing is sent on a timeout, but a request arriving later finds the Failed status and gets
    // a Nak.
    deadline_.reset();
    result_.status = AuthStatus::Failed;
    result_.error = dial_error::AuthenticationTimeout;
}

} // namespace vantor::tunnel
