#pragma once

#include "tunnel/base/clock.h"
#include "tunnel/base/random_source.h"
#include "tunnel/crypto/mppe_keys.h"
#include "tunnel/crypto/mschap_v2.h"
#include "tunnel/ppp/auth_protocol.h"

#include <functional>
#include <memory>
#include <string>

namespace vantor::tunnel {

// One authentication exchange after LCP (PAP or CHAP), in either role, on a stepped clock.
enum class AuthStatus { Pending, Succeeded, Failed };

struct AuthResult {
    AuthStatus status = AuthStatus::Pending;
    int error = 0;        // a dial_error code when Failed
    std::string peerName; // authenticator: the name the peer authenticated as
    std::string message;  // the peer's message text, for diagnostics (never a secret)
    // After MS-CHAPv2 succeeded: the key both ends derive MPPE keys from (RFC 3079).
    std::optional<MppeMasterKey> mppeMasterKey;
};

// Where an exchange sends its packets (the PPP payload; the link adds the framing).
using PacketSink = std::function<void(std::uint16_t protocol, const Bytes& packet)>;

struct AuthLimits {
    Duration retryInterval = std::chrono::seconds(3); // between repeated requests or challenges
    int maxTries = 10;
    // How long the one authenticated waits for a challenge or for the verdict.
    Duration replyTimeout = std::chrono::seconds(30);
};

// What a credential check decided, and when the answer may leave: a server holds a refusal
// back to slow down password guessing.
struct AuthVerdict {
    bool granted = false;
    int error = 0;        // the dial_error code of a refusal
    TimePoint answerAt{}; // not before then; the default means at once
};
// Where an authenticator has the password compared. `check` does the work and may run on
// another thread (it owns everything it reads); `slow` tells it needs a salted slow hash, not
// one quick digest. `done` must be called once, on the link's own thread, possibly before the
// runner returns. A runner may also decide without calling `check` (a source that is refused
// for now, a full queue). Without a runner the check runs inline.
using CheckRunner =
    std::function<void(const std::string& userName, bool slow, std::function<AuthVerdict()> check,
                       std::function<void(AuthVerdict)> done)>;

// One authentication exchange, either role. Each keeps its outcome and its next deadline here.
class AuthExchange {
public:
    virtual ~AuthExchange() = default;
    virtual void start(TimePoint now) = 0;
    virtual void receive(TimePoint now, ByteView packet) = 0;
    virtual void tick(TimePoint now) = 0;
    Deadline nextDeadline() const { return deadline_; }
    const AuthResult& result() const { return result_; }

protected:
    // Has `check` run by the runner (inline without one); the verdict is taken by takeVerdict()
    // once it has arrived and its time has come, and its time becomes the deadline meanwhile.
    void askVerdict(const CheckRunner& runner, const std::string& userName, bool slow,
                    std::function<AuthVerdict()> check);
    bool awaitingVerdict() const { return pending_ != nullptr; }
    std::optional<AuthVerdict> takeVerdict(TimePoint now);

    AuthResult result_;
    Deadline deadline_;

private:
    struct PendingVerdict {
        std::optional<AuthVerdict> verdict;
        Deadline* deadline = nullptr;
    };
    // Owned here alone: a verdict that arrives after the exchange is gone finds nothing.
    std::shared_ptr<PendingVerdict> pending_;
};

// What we authenticate with. The password is wiped when the credentials go away.
struct Credentials {
    std::string userName;
    std::string password;
    Credentials() = default;
    Credentials(std::string user, std::string pass);
    Credentials(const Credentials&) = default;
    Credentials& operator=(const Credentials&) = default;
    ~Credentials();
};

// What an authenticator knows about a user: the clear password when it has one (CHAP-MD5
// needs it), otherwise only the NT hash (enough for PAP and MS-CHAPv2), or at least a check of
// a password given in the clear (a salted slow hash: PAP only). A set refusal code (647, 648 or
// 649) turns the user away even with the right password.
struct StoredCredential {
    std::optional<std::string> clearPassword;
    std::optional<NtHash> ntHash;
    std::function<bool(std::string_view password)> checkPassword;
    int refusal = 0;
};
using CredentialLookup = std::function<std::optional<StoredCredential>(std::string_view userName)>;

// The exchange for the one being authenticated, for the protocol LCP agreed on.
std::unique_ptr<AuthExchange> makeAuthenticatee(AuthProtocol protocol, Credentials credentials,
                                                PacketSink send, RandomSource random,
                                                AuthLimits limits = {});
// The exchange for the authenticator; ourName goes into CHAP challenges.
std::unique_ptr<AuthExchange> makeAuthenticator(AuthProtocol protocol, std::string ourName,
                                                CredentialLookup lookup, PacketSink send,
                                                RandomSource random, AuthLimits limits = {},
                                                CheckRunner runner = {});

} // namespace vantor::tunnel
