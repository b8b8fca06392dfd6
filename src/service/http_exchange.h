#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <chrono>
#include <optional>

namespace vantor {

enum class HttpMethod { Get, Post };

// The largest reply body the client accepts: far above anything the service sends, low enough
// that a runaway or hostile reply cannot fill the client's memory.
inline constexpr qint64 maxReplyBytes = 8 * 1024 * 1024;

// Sends one request with a client of its own and waits for the whole reply while the event loop
// keeps running. Returns the body, or nothing on any failure: no connection, time-out, an HTTP
// error status, a body larger than maxReplyBytes (abandoned as soon as that is known), or the
// application quitting meanwhile. Failures are logged without the query of the address, which
// carries the catalogue token.
std::optional<QByteArray> exchangeOnce(HttpMethod method, QNetworkRequest request,
                                       std::chrono::milliseconds timeout,
                                       const QByteArray& body = {});

} // namespace vantor
