#include "service/network_check_reply.h"

#include "service/node_address.h"
#include "support/strings.h"

#include <array>

namespace vantor {

namespace {

std::array<QString, 5> fiveWay(const QString& text, const QString& separator) {
    std::array<QString, 5> pieces;
    strings(text).split5(separator, pieces);
    return pieces;
}

} // namespace

NetworkCheckReply parseNetworkCheckReply(const QString& reply) {
    const std::array<QString, 5> fields = fiveWay(reply, QStringLiteral("|"));
    const std::array<QString, 5> addresses = fiveWay(fields[0], QStringLiteral("-"));
    const std::array<QString, 5> version = fiveWay(fields[1], QStringLiteral("-"));
    // "(address)": the piece before "(" is dropped when empty, so the first piece is what
    // follows it; cutting that at ")" leaves the address.
    const QString opened = fiveWay(fields[3], QStringLiteral("("))[0];
    const QString download = fiveWay(opened, QStringLiteral(")"))[0];

    NetworkCheckReply parsed;
    parsed.publicAddress = addresses[0];
    parsed.bypassAddress = addresses[1];
    parsed.version = version[0];
    parsed.updateMode = version[1];
    // The node heads every later URL, the sign-in post with the password included: a text that
    // could move the requests elsewhere (a path, user info, a query) counts as no node at all.
    parsed.node = isNodeAddress(fields[2]) ? fields[2] : QString();
    parsed.downloadAddress = download;
    parsed.rotationFlag = fields[4];
    return parsed;
}

} // namespace vantor
