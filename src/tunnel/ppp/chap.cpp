/*
 * Runs both ends of a CHAP exchange: one end answers a Challenge with a Response and waits for the
 * verdict, the other sends the Challenge and judges the Response. Each is driven by start, receive
 * and tick with the caller's clock, and keeps its outcome in result_ and its next timeout in
 * deadline_. The answering end keeps the challenges and the NT response it used, because checking
 * an MS-CHAPv2 Success needs them again. The judging end hands the comparison to a runner, so its
 * verdict may come during receive or only in a later tick.
 */
#include "tunnel/ppp/chap.h"

#include "tunnel/base/dial_error.h"
#include "tunnel/crypto/chap_md5.h"
#include "tunnel/ppp/ppp_frame.h"
#include "tunnel/ppp/ppp_packet.h"

#include <algorithm>

namespace vantor::tunnel {

namespace {

constexpr std::uint8_t chapChallenge = 1;
constexpr std::uint8_t chapResponse = 2;
constexpr std::uint8_t chapSuccess = 3;
constexpr std::uint8_t chapFailure = 4;

// MS-CHAPv2's Response value: peer challenge, 8 reserved zero bytes, NT response, flags.
constexpr std::size_t msChapResponseSize = 16 + 8 + 24 + 1;

// The value and name of a Challenge or Response.
struct ValueAndName {
    // Points into the packet being parsed and must not outlive it; the name is a copy.
    ByteView value;
    std::string name;
};

// Splits a length byte, that many value bytes and a name that fills the rest. The bytes 16,
// sixteen digest bytes and "bob" give a 16-byte value and the name "bob". An empty value counts as
// malformed.
std::optional<ValueAndName> parseValueAndName(ByteView data) {
    ByteReader reader(data);
    std::uint8_t size = 0;
    ByteView value;
    if (!reader.u8(size) || size == 0 || !reader.take(size, value))
        return std::nullopt;
    return ValueAndName{value, textOf(reader.rest())};
}

// The reverse of parseValueAndName. The length has a single byte, so a value must not exceed 255
// bytes; the MS-CHAPv2 Response value built below has 49.
Bytes valueAndName(ByteView value, std::string_view name) {
    Bytes data;
    appendU8(data, static_cast<std::uint8_t>(value.size()));
    appendBytes(data, value);
    appendText(data, name);
    return data;
}

} // namespace

ChapAuthenticatee::ChapAuthenticatee(AuthProtocol algorithm, Credentials credentials,
                                     PacketSink send, RandomSource random, AuthLimits limits)
    : algorithm_(algorithm), credentials_(std::move(credentials)), send_(std::move(send)),
      random_(std::move(random)), limits_(limits) {
    // Hashed once here and used for each later response and check; with MD5 the hash stays zero
    // and is not read.
    if (algorithm_ == AuthProtocol::MsChapV2)
        passwordHash_ = ntPasswordHash(credentials_.password);
}

void ChapAuthenticatee::start(TimePoint now) {
    // The other side speaks first, so this only limits the wait for its Challenge.
    deadline_ = now + limits_.replyTimeout;
}

void ChapAuthenticatee::receive(TimePoint now, ByteView bytes) {
    const auto packet = decodeControlPacket(bytes);
    // Once a verdict is in, later packets are dropped, so a late Failure cannot overturn a
    // Success.
    if (!packet || result_.status != AuthStatus::Pending)
        return;
    switch (packet->code) {
    case chapChallenge:
        if (const auto challenge = parseValueAndName(packet->data))
            answerChallenge(now, packet->identifier, challenge->value);
        break;
    case chapSuccess:
        // A verdict counts only for the Response last built; before the first one there is no
        // identifier to match and a Success is ignored.
        if (responseIdentifier_ && packet->identifier == *responseIdentifier_)
            receiveSuccess(packet->data);
        break;
    case chapFailure:
        if (responseIdentifier_ && packet->identifier == *responseIdentifier_)
            receiveFailure(packet->data);
        break;
    default:
        break;
    }
}

void ChapAuthenticatee::answerChallenge(TimePoint now, std::uint8_t identifier,
                                        ByteView challenge) {
    // Identifier and challenge must both match: the same identifier with other bytes is a new
    // challenge and needs a new response. A repeat neither uses up a try nor moves the deadline.
    if (responseIdentifier_ && identifier == *responseIdentifier_ &&
        std::ranges::equal(challenge, answeredChallenge_)) {
        // A repeated challenge: our response was lost, send the same one again.
        send_(ppp::Chap, lastResponse_);
        return;
    }
    Bytes value;
    if (algorithm_ == AuthProtocol::MsChapV2) {
        // The copy below fills a fixed-size array, so a challenge of another length is dropped
        // before any state changes, and the running deadline stays in force.
        if (challenge.size() != authenticatorChallenge_.size())
            return;
        std::ranges::copy(challenge, authenticatorChallenge_.begin());
        // Drawn anew for each new challenge and kept, since receiveSuccess checks the server's
        // proof against it.
        random_(peerChallenge_);
        ntResponse_ = generateNtResponse(authenticatorChallenge_, peerChallenge_,
                                         credentials_.userName, passwordHash_);
        appendBytes(value, peerChallenge_);
        // The zeros fill offsets 16 to 23, so the NT response starts at 24, where judge reads it,
        // and the flags byte lands at 48.
        value.resize(value.size() + 8, 0);
        appendBytes(value, ntResponse_);
        appendU8(value, 0);
    } else {
        appendBytes(value, chapMd5Response(identifier, credentials_.password, challenge));
    }
    // Reached only with a complete value, so the identifier, the challenge and the stored packet
    // always describe the same response. The new response gets its full number of tries.
    responseIdentifier_ = identifier;
    responsesSent_ = 0;
    answeredChallenge_.assign(challenge.begin(), challenge.end());
    lastResponse_ =
        encodeControlPacket(chapResponse, identifier, valueAndName(value, credentials_.userName));
    sendResponse(now);
}

void ChapAuthenticatee::sendResponse(TimePoint now) {
    // Repeated until the verdict comes, in case the verdict itself was lost (RFC 1994 section
    // 4.1 lets the authenticator answer a repeated Response).
    send_(ppp::Chap, lastResponse_);
    ++responsesSent_;
    deadline_ = now + limits_.retryInterval;
}

void ChapAuthenticatee::receiveSuccess(ByteView data) {
    if (algorithm_ != AuthProtocol::MsChapV2) {
        result_.message = textOf(data);
        finish(AuthStatus::Succeeded, dial_error::None);
        return;
    }
    // The server must prove it knows the password too; a server that cannot is not trusted.
    const auto success = parseMsChapSuccess(textOf(data));
    // The proof is recomputed from the values of the last response, so none of them may change
    // between sending it and this check.
    if (!success || !checkAuthenticatorResponse(passwordHash_, ntResponse_, peerChallenge_,
                                                authenticatorChallenge_, credentials_.userName,
                                                success->authenticatorResponse)) {
        result_.message = "the server's authenticator response is wrong";
        finish(AuthStatus::Failed, dial_error::AuthenticationTimeout);
        return;
    }
    result_.message = success->message;
    // Derived only after the server's proof has passed, so a failed exchange leaves no key in the
    // result.
    result_.mppeMasterKey = mppeMasterKey(passwordHash_, ntResponse_);
    finish(AuthStatus::Succeeded, dial_error::None);
}

void ChapAuthenticatee::receiveFailure(ByteView data) {
    int error = dial_error::AuthenticationRefused;
    result_.message = textOf(data);
    if (algorithm_ == AuthProtocol::MsChapV2) {
        // The raw text and the general refusal code stand unless the text parses as an MS-CHAPv2
        // failure, whose own code and message then replace them.
        if (const auto failure = parseMsChapFailure(result_.message)) {
            error = dialErrorForMsChapFailure(failure->error);
            result_.message = failure->message;
        }
    }
    finish(AuthStatus::Failed, error);
}

void ChapAuthenticatee::tick(TimePoint now) {
    if (!deadline_ || now < *deadline_)
        return;
    // With maxTries at 3, the response goes out at most three times by timer, the first included,
    // and the next expiry fails the exchange. If no Challenge was answered, the first expiry fails
    // it at once.
    if (responseIdentifier_ && responsesSent_ < limits_.maxTries)
        sendResponse(now);
    else
        finish(AuthStatus::Failed, dial_error::AuthenticationTimeout);
}

void ChapAuthenticatee::finish(AuthStatus status, int error) {
    result_.status = status;
    result_.error = error;
    // Without a deadline tick does nothing more, so the result stays as set.
    deadline_.reset();
}

ChapAuthenticator::ChapAuthenticator(AuthProtocol algorithm, std::string ourName,
                                     CredentialLookup lookup, PacketSink send, RandomSource random,
                                     AuthLimits limits, CheckRunner runner)
    : algorithm_(algorithm), ourName_(std::move(ourName)), lookup_(std::move(lookup)),
      send_(std::move(send)), random_(std::move(random)), limits_(limits),
      runner_(std::move(runner)) {}

void ChapAuthenticator::start(TimePoint now) {
    // Challenge and identifier are drawn once for the whole exchange; resends repeat them, so a
    // Response to any copy can be judged.
    random_(challenge_);
    identifier_ = static_cast<std::uint8_t>(randomU32(random_));
    tries_ = 0;
    sendChallenge(now);
}

void ChapAuthenticator::sendChallenge(TimePoint now) {
    send_(ppp::Chap,
          encodeControlPacket(chapChallenge, identifier_, valueAndName(challenge_, ourName_)));
    ++tries_;
    deadline_ = now + limits_.retryInterval;
}

void ChapAuthenticator::receive(TimePoint now, ByteView bytes) {
    const auto packet = decodeControlPacket(bytes);
    if (!packet || packet->code != chapResponse || packet->identifier != identifier_)
        return;
    if (result_.status != AuthStatus::Pending) {
        send_(ppp::Chap, verdict_);
        return;
    }
    // A repeated Response while the check runs is answered once the verdict is here.
    if (awaitingVerdict())
        return;
    const auto response = parseValueAndName(packet->data);
    if (!response)
        return;
    // Stops tick from sending the Challenge again while the check is under way.
    deadline_.reset();
    judge(response->name, response->value);
    // If the verdict is already there the answer goes out now; otherwise tick collects it.
    settle(now);
}

void ChapAuthenticator::judge(std::string_view name, ByteView value) {
    result_.peerName = std::string(name);
    grant_ = std::make_shared<Grant>();
    // The check owns copies of all it reads and never touches this object, so it can run after
    // this call returns. The account lookup happens here, while the closure is built, not inside
    // the check.
    auto check = [algorithm = algorithm_, identifier = identifier_, challenge = challenge_,
                  name = result_.peerName, value = Bytes(value.begin(), value.end()),
                  stored = lookup_(name), grant = grant_]() {
        bool matches = false;
        if (algorithm == AuthProtocol::MsChapV2) {
            std::optional<NtHash> hash;
            // A stored NT hash is preferred, then one computed from the clear password; with
            // neither, the check fails.
            if (stored)
                hash = stored->ntHash ? stored->ntHash
                       : stored->clearPassword
                           ? std::optional(ntPasswordHash(*stored->clearPassword))
                           : std::nullopt;
            // The exact length keeps the reads at offsets 0 to 15 and 24 to 47 inside the value.
            if (hash && value.size() == msChapResponseSize) {
                MsChapChallenge peerChallenge;
                NtResponse ntResponse;
                std::copy_n(value.begin(), peerChallenge.size(), peerChallenge.begin());
                std::copy_n(value.begin() + 24, ntResponse.size(), ntResponse.begin());
                const NtResponse expected =
                    generateNtResponse(challenge, peerChallenge, name, *hash);
                // The comparison takes the same time wherever the bytes differ, so timing does not
                // tell how much of a guess was right.
                matches = equalInConstantTime(ntResponse, expected);
                if (matches) {
                    grant->successMessage = generateAuthenticatorResponse(
                                                *hash, ntResponse, peerChallenge, challenge, name) +
                                            " M=Access granted";
                    grant->masterKey = mppeMasterKey(*hash, ntResponse);
                }
            }
        } else if (stored && stored->clearPassword && value.size() == 16) {
            // CHAP-MD5 needs the clear secret; an account known only by its NT hash cannot use
            // it.
            matches = equalInConstantTime(
                value, chapMd5Response(identifier, *stored->clearPassword, challenge));
            // Set even when the digest differs; settle reads it only for a granted verdict.
            grant->successMessage = "Access granted";
        }
        AuthVerdict verdict;
        // A match implies a stored account, so stored is not dereferenced when empty. An account's
        // own refusal code is reported only after the password matched; a wrong password gives the
        // general refusal.
        verdict.granted = matches && stored->refusal == 0;
        if (!verdict.granted)
            verdict.error = matches ? stored->refusal : dial_error::AuthenticationRefused;
        return verdict;
    };
    askVerdict(runner_, result_.peerName, false, std::move(check));
}

void ChapAuthenticator::settle(TimePoint now) {
    const auto verdict = takeVerdict(now);
    if (!verdict)
        return;
    if (verdict->granted) {
        result_.status = AuthStatus::Succeeded;
        // Empty for MD5, whose check sets no key.
        result_.mppeMasterKey = grant_->masterKey;
        verdict_ = encodeControlPacket(chapSuccess, identifier_, viewOf(grant_->successMessage));
    } else {
        result_.status = AuthStatus::Failed;
        result_.error = verdict->error;
        // The MS-CHAPv2 text carries the error code, R=0 for no retry, and the challenge in hex,
        // 32 digits for its 16 bytes.
        const std::string failureMessage = algorithm_ == AuthProtocol::MsChapV2
                                               ? "E=" + std::to_string(verdict->error) +
                                                     " R=0 C=" + toHex(challenge_, true) +
                                                     " V=3 M=Authentication failure"
                                               : std::string("Access denied");
        verdict_ = encodeControlPacket(chapFailure, identifier_, viewOf(failureMessage));
    }
    // Released only now, because the Success packet above is built from its message.
    grant_.reset();
    send_(ppp::Chap, verdict_);
}

void ChapAuthenticator::tick(TimePoint now) {
    // While a check runs there is no deadline to watch; each tick just asks for the verdict.
    if (awaitingVerdict()) {
        settle(now);
        return;
    }
    if (!deadline_ || now < *deadline_)
        return;
    if (tries_ < limits_.maxTries) {
        sendChallenge(now);
        return;
    }
    deadline_.reset();
    result_.status = AuthStatus::Failed;
    result_.error = dial_error::AuthenticationTimeout;
}

} // namespace vantor::tunnel
