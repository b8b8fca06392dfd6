#include "tunnel/ppp/auth_exchange.h"

#include "tunnel/ppp/chap.h"
#include "tunnel/ppp/pap.h"

namespace vantor::tunnel {

Credentials::Credentials(std::string user, std::string pass)
    : userName(std::move(user)), password(std::move(pass)) {}

Credentials::~Credentials() {
    wipe(std::span(reinterpret_cast<std::uint8_t*>(password.data()), password.size()));
}

std::unique_ptr<AuthExchange> makeAuthenticatee(AuthProtocol protocol, Credentials credentials,
                                                PacketSink send, RandomSource random,
                                                AuthLimits limits) {
    switch (protocol) {
    case AuthProtocol::Pap:
        return std::make_unique<PapAuthenticatee>(std::move(credentials), std::move(send), limits);
    case AuthProtocol::ChapMd5:
    case AuthProtocol::MsChapV2:
        return std::make_unique<ChapAuthenticatee>(protocol, std::move(credentials),
                                                   std::move(send), std::move(random), limits);
    case AuthProtocol::None:
        break;
    }
    return nullptr;
}

void AuthExchange::askVerdict(const CheckRunner& runner, const std::string& userName, bool slow,
                              std::function<AuthVerdict()> check) {
    auto pending = std::make_shared<PendingVerdict>();
    pending->deadline = &deadline_;
    pending_ = pending;
    auto done = [weak = std::weak_ptr<PendingVerdict>(pending)](AuthVerdict verdict) {
        const auto slot = weak.lock();
        if (!slot || slot->verdict)
            return;
        slot->verdict = verdict;
        *slot->deadline = verdict.answerAt;
    };
    pending.reset();
    if (runner)
        runner(userName, slow, std::move(check), std::move(done));
    else
        done(check());
}

std::optional<AuthVerdict> AuthExchange::takeVerdict(TimePoint now) {
    if (!pending_ || !pending_->verdict || pending_->verdict->answerAt > now)
        return std::nullopt;
    const AuthVerdict verdict = *pending_->verdict;
    pending_.reset();
    deadline_.reset();
    return verdict;
}

std::unique_ptr<AuthExchange> makeAuthenticator(AuthProtocol protocol, std::string ourName,
                                                CredentialLookup lookup, PacketSink send,
                                                RandomSource random, AuthLimits limits,
                                                CheckRunner runner) {
    switch (protocol) {
    case AuthProtocol::Pap:
        return std::make_unique<PapAuthenticator>(std::move(lookup), std::move(send), limits,
                                                  std::move(runner));
    case AuthProtocol::ChapMd5:
    case AuthProtocol::MsChapV2:
        return std::make_unique<ChapAuthenticator>(protocol, std::move(ourName), std::move(lookup),
                                                   std::move(send), std::move(random), limits,
                                                   std::move(runner));
    case AuthProtocol::None:
        break;
    }
    return nullptr;
}

} // namespace vantor::tunnel
