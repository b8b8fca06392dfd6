#pragma once

#include "tunnel/ppp/auth_exchange.h"

#include <functional>
#include <utility>

namespace vantor::tunnel {

// The runner `inner`, with `answered` called after each verdict it hands back. A verdict that
// comes late, from a check worker, moves its link's deadline outside any event of the link;
// the owner of the link's timer learns of it here, so its timer queue is told the new time.
inline CheckRunner afterEachAnswer(CheckRunner inner, std::function<void()> answered) {
    if (!inner)
        return inner;
    return [inner = std::move(inner), answered = std::move(answered)](
               const std::string& userName, bool slow, std::function<AuthVerdict()> check,
               std::function<void(AuthVerdict)> done) {
        inner(userName, slow, std::move(check),
              [done = std::move(done), answered](AuthVerdict verdict) {
                  done(verdict);
                  answered();
              });
    };
}

} // namespace vantor::tunnel
