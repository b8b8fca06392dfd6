#pragma once

#include "tunnel/ppp/auth_exchange.h"

namespace vantor::tunnel {

// CHAP (RFC 1994) as one exchange with the digest plugged in: MD5 (algorithm 5) or
// MS-CHAPv2 (algorithm 0x81, RFC 2759), whose Success also proves the server knows the
// password.
class ChapAuthenticatee : public AuthExchange {
public:
    ChapAuthenticatee(AuthProtocol algorithm, Credentials credentials, PacketSink send,
                      RandomSource random, AuthLimits limits);
    void start(TimePoint now) override;
    void receive(TimePoint now, ByteView packet) override;
    void tick(TimePoint now) override;

private:
    void answerChallenge(TimePoint now, std::uint8_t identifier, ByteView challenge);
    void sendResponse(TimePoint now);
    void receiveSuccess(ByteView data);
    void receiveFailure(ByteView data);
    void finish(AuthStatus status, int error);

    AuthProtocol algorithm_;
    Credentials credentials_;
    NtHash passwordHash_{};
    PacketSink send_;
    RandomSource random_;
    AuthLimits limits_;
    std::optional<std::uint8_t> responseIdentifier_;
    int responsesSent_ = 0;
    Bytes answeredChallenge_;
    Bytes lastResponse_;
    MsChapChallenge authenticatorChallenge_{};
    MsChapChallenge peerChallenge_{};
    NtResponse ntResponse_{};
};

class ChapAuthenticator : public AuthExchange {
public:
    ChapAuthenticator(AuthProtocol algorithm, std::string ourName, CredentialLookup lookup,
                      PacketSink send, RandomSource random, AuthLimits limits,
                      CheckRunner runner = {});
    void start(TimePoint now) override;
    void receive(TimePoint now, ByteView packet) override;
    void tick(TimePoint now) override;

    // What a granted check found out besides the verdict.
    struct Grant {
        std::string successMessage;
        std::optional<MppeMasterKey> masterKey;
    };

private:
    void sendChallenge(TimePoint now);
    void judge(std::string_view name, ByteView value);
    void settle(TimePoint now);

    AuthProtocol algorithm_;
    std::string ourName_;
    CredentialLookup lookup_;
    PacketSink send_;
    RandomSource random_;
    AuthLimits limits_;
    CheckRunner runner_;
    std::shared_ptr<Grant> grant_; // filled by the check, read once its verdict is here
    int tries_ = 0;
    std::uint8_t identifier_ = 0;
    MsChapChallenge challenge_{};
    Bytes verdict_; // the Success or Failure packet, repeated for a repeated Response
};

} // namespace vantor::tunnel
