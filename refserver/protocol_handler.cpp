#include "protocol_handler.h"

#include <QDebug>
#include <algorithm>
#include <exception>
#include <httplib.h>

namespace vantor::refserver {

namespace {

// httplib adds these to the received headers; they were not sent by the client.
bool isAddedHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

QByteArray bytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

LoggedRequest logged(const Listeners::Context& context, const httplib::Request& request) {
    LoggedRequest entry;
    entry.host = context.address;
    entry.port = context.port;
    entry.remote = QString::fromStdString(request.remote_addr);
    entry.method = bytes(request.method);
    const QByteArray target = bytes(request.target);
    const qsizetype question = target.indexOf('?');
    entry.path = question < 0 ? target : target.left(question);
    entry.query = question < 0 ? QByteArray() : target.mid(question + 1);
    for (const auto& [name, value] : request.headers) {
        if (!isAddedHeader(name))
            entry.headers.append({bytes(name), bytes(value)});
    }
    entry.body = bytes(request.body);
    return entry;
}

void respond(httplib::Response& response, int status, const QByteArray& contentType,
             const QByteArray& body) {
    response.status = status;
    response.set_content(body.toStdString(), contentType.toStdString());
}

constexpr std::size_t chunkBytes = 64 * 1024;

// The body in pieces, without a declared length, so a client learns its size only by reading.
void respondChunked(httplib::Response& response, int status, const QByteArray& contentType,
                    const QByteArray& body) {
    response.status = status;
    response.set_chunked_content_provider(
        contentType.toStdString(), [body](std::size_t offset, httplib::DataSink& sink) {
            const auto size = static_cast<std::size_t>(body.size());
            if (offset >= size) {
                sink.done();
                return true;
            }
            return sink.write(body.constData() + offset, std::min(chunkBytes, size - offset));
        });
}

} // namespace

Listeners::Handler protocolHandler(Endpoints& endpoints, RuntimeState& state, RequestLog& log) {
    return [&endpoints, &state, &log](Listeners::Context& context, const httplib::Request& request,
                                      httplib::Response& response) {
        const LoggedRequest entry = logged(context, request);
        log.record(entry);
        if (const std::optional<FaultRule> fault =
                state.takeFault(context.key, QString::fromLatin1(entry.path))) {
            if (fault->delayMs > 0 && !context.stop.sleepFor(fault->delayMs)) {
                respond(response, 503, "text/plain", {});
                return;
            }
            if (fault->status != 0 || fault->hasBody) {
                const int status = fault->status != 0 ? fault->status : 200;
                const QByteArray type = fault->sized ? "application/octet-stream" : "text/html";
                if (fault->chunked)
                    respondChunked(response, status, type, fault->body);
                else
                    respond(response, status, type, fault->body);
                return;
            }
        }
        try {
            const ServiceRequest serviceRequest{entry.method, entry.path, entry.query, entry.body,
                                                entry.remote};
            if (const std::optional<ServiceReply> reply = endpoints.handle(serviceRequest))
                respond(response, reply->status, reply->contentType, reply->body);
            else
                respond(response, 404, "text/plain", "Not Found");
        } catch (const std::exception& error) {
            qWarning("vantor-refserver: %s failed: %s", entry.path.constData(), error.what());
            respond(response, 500, "text/plain", {});
        }
    };
}

} // namespace vantor::refserver
