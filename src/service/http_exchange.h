#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <chrono>
#include <optional>

namespace vantor {

enum class HttpMethod { Get, Post };

// Sends one request with a client of its own and waits for the whole reply while the event loop
// keeps running. Returns the body, or nothing on any failure: no connection, time-out, an HTTP
// error status, or the application quitting meanwhile.
std::optional<QByteArray> exchangeOnce(HttpMethod method, QNetworkRequest request,
                                       std::chrono::milliseconds timeout,
                                       const QByteArray& body = {});

} // namespace vantor
