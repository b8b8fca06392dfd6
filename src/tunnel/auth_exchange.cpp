/*
 * Picks the class that runs one side of a PPP authentication, and holds the credentials that the
 * answering side needs. Both factories move the caller's name or credentials, callbacks and random
 * source into the new exchange, so the returned object owns what it was given. One CHAP class
 * serves both MD5 and MS-CHAPv2 and is told which by the protocol argument.
 */
#include "tunnel/auth_exchange.h"

#include "tunnel/chap.h"
#include "tunnel/pap.h"

namespace vantor::tunnel {

Credentials::Credentials(std::string user, std::string pass)
    : userName(std::move(user)), password(std::move(pass)) {}

Credentials::~Credentials() {
    // A destructor's body runs before its members are destroyed, so the password's memory is still
    // valid here.
    wipe(std::span(reinterpret_cast<std::uint8_t*>(password.data()), password.size()));
}

std::unique_ptr<AuthExchange> makeAuthenticatee(AuthProtocol protocol, Credentials credentials,
                                                PacketSink send, RandomSource random,
                                                AuthLimits limits) {
    switch (protocol) {
    case AuthProtocol::Pap:
        // PAP needs no random source, so that argument goes unused.
        return std::make_unique<PapAuthenticatee>(std::move(credentials), std::move(send), limits);
    case AuthProtocol::ChapMd5:
    case AuthProtocol::MsChapV2:
        return std::make_unique<ChapAuthenticatee>(protocol, std::move(credentials),
                                                   std::move(send), std::move(random), limits);
    case AuthProtocol::None:
        break;
    }
    // AuthProtocol::None ends here: callers must expect a null pointer when there is nothing to
    // run.
    return nullptr;
}

std::unique_ptr<AuthExchange> makeAuthenticator(AuthProtocol protocol, std::string ourName,
                                                CredentialLookup lookup, PacketSink send,
                                                RandomSource random, AuthLimits limits) {
    switch (protocol) {
    case AuthProtocol::Pap:
        return std::make_unique<PapAuthenticator>(std::move(lookup), std::move(send), limits);
    case AuthProtocol::ChapMd5:
    case AuthProtocol::MsChapV2:
        return std::make_unique<ChapAuthenticator>(protocol, std::move(ourName), std::move(lookup),
                                                   std::move(send), std::move(random), limits);
    case AuthProtocol::None:
        break;
    }
    return nullptr;
}

} // namespace vantor::tunnel
