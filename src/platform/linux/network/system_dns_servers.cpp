/*
 * Finds the IPv4 DNS servers for an interface by reading files, without asking a service.
 * systemDnsServers() goes from the most specific source to the most general and stops at the first
 * that yields an address. A file that cannot be opened reads as empty text, so it leads to the
 * next source rather than to an error.
 */
#include "platform/linux/network/system_dns_servers.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QList>

namespace vantor {

namespace {

const QString ResolvedDirectory = QStringLiteral("/run/systemd/resolve");

// The size limit bounds how much is read into memory; text beyond 64 KiB is ignored.
QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

// An IPv4 address text, when the item is one; resolved may add "#name" or ":port".
QString ipv4Of(QByteArray item) {
    const qsizetype hash = item.indexOf('#');
    if (hash >= 0)
        item.truncate(hash);
    const QHostAddress address(QString::fromLatin1(item));
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return {};
    return address.toString();
}

// The "SERVERS=" line of a link state file of systemd-resolved.
QStringList resolvedLinkServers(int interfaceIndex) {
    const QByteArray text = readSmallFile(ResolvedDirectory + QStringLiteral("/netif/") +
                                          QString::number(interfaceIndex));
    QStringList servers;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("SERVERS="))
            continue;
        for (const QByteArray& item : line.mid(8).split(' ')) {
            const QString address = ipv4Of(item.trimmed());
            if (!address.isEmpty())
                servers << address;
        }
    }
    return servers;
}

} // namespace

bool resolvedRuns(const QString& runDirectory) {
    return QFileInfo::exists(runDirectory + QStringLiteral("/io.systemd.Resolve"));
}

QStringList resolvConfServers(const QByteArray& text) {
    QStringList servers;
    for (const QByteArray& raw : text.split('\n')) {
        // simplified() turns tabs and runs of spaces into single spaces. A blank line still splits
        // into one empty word, so the size test must come before at(1).
        const QList<QByteArray> words = raw.simplified().split(' ');
        if (words.size() < 2 || words.at(0) != "nameserver")
            continue;
        const QString address = ipv4Of(words.at(1));
        if (!address.isEmpty())
            servers << address;
    }
    return servers;
}

QStringList systemDnsServers(int interfaceIndex) {
    if (resolvedRuns()) {
        const QStringList link = resolvedLinkServers(interfaceIndex);
        if (!link.isEmpty())
            return link;
        // resolved's own resolv.conf lists the upstream servers, while /etc/resolv.conf often
        // names only its local stub, 127.0.0.53.
        const QStringList global =
            resolvConfServers(readSmallFile(ResolvedDirectory + QStringLiteral("/resolv.conf")));
        if (!global.isEmpty())
            return global;
    }
    // Also reached when resolved runs but neither of its lists holds an IPv4 address.
    return resolvConfServers(readSmallFile(QStringLiteral("/etc/resolv.conf")));
}

} // namespace vantor
