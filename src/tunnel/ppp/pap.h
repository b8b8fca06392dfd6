#pragma once

#include "tunnel/ppp/auth_exchange.h"

namespace vantor::tunnel {

// PAP (RFC 1334): the one authenticated repeats its name and password until the authenticator
// answers with Authenticate-Ack or -Nak.
class PapAuthenticatee : public AuthExchange {
public:
    PapAuthenticatee(Credentials credentials, PacketSink send, AuthLimits limits);
    void start(TimePoint now) override;
    void receive(TimePoint now, ByteView packet) override;
    void tick(TimePoint now) override;

private:
    void sendRequest(TimePoint now);
    void finish(AuthStatus status, int error);

    Credentials credentials_;
    PacketSink send_;
    AuthLimits limits_;
    int tries_ = 0;
    std::uint8_t identifier_ = 0;
};

class PapAuthenticator : public AuthExchange {
public:
    PapAuthenticator(CredentialLookup lookup, PacketSink send, AuthLimits limits,
                     CheckRunner runner = {});
    void start(TimePoint now) override;
    void receive(TimePoint now, ByteView packet) override;
    void tick(TimePoint now) override;

private:
    void reply(std::uint8_t identifier);
    void settle(TimePoint now);

    CredentialLookup lookup_;
    PacketSink send_;
    AuthLimits limits_;
    CheckRunner runner_;
    std::uint8_t identifier_ = 0; // of the request being checked: the answer carries it
};

// Whether a password given in the clear matches what the authenticator stores.
bool passwordMatches(const StoredCredential& stored, std::string_view given);

} // namespace vantor::tunnel
