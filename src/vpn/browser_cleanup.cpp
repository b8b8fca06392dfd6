#include "vpn/browser_cleanup.h"

#include "vpn/vpn_log.h"

#include <QDir>
#include <QFile>

namespace vantor {

BrowserCleanup::BrowserCleanup(QString cookiesDir, std::function<void()> endSession,
                               std::function<void()> clearCache)
    : m_cookiesDir(std::move(cookiesDir)), m_endSession(std::move(endSession)),
      m_clearCache(std::move(clearCache)) {}

int BrowserCleanup::cleanCookies() {
    if (m_endSession)
        m_endSession();
    if (m_cookiesDir.isEmpty())
        return 0;
    QDir dir(m_cookiesDir);
    int removed = 0;
    // Files and links to anything, never descending: a link named *.txt goes, its target stays.
    const QFileInfoList files = dir.entryInfoList(
        {QStringLiteral("*.txt")}, QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    for (const QFileInfo& file : files) {
        if (QFile::remove(file.absoluteFilePath()))
            ++removed;
        else
            qCDebug(lcVpn) << "cookie file left:" << file.fileName();
    }
    const QFileInfoList links = dir.entryInfoList(
        {QStringLiteral("*.txt")}, QDir::System | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& link : links) {
        if (link.isSymLink() && QFile::remove(link.absoluteFilePath()))
            ++removed; // a link to a folder: the link goes, the folder stays
    }
    return removed;
}

void BrowserCleanup::cleanCache() {
    if (m_clearCache)
        m_clearCache();
}

} // namespace vantor
