#pragma once

#include <QString>
#include <functional>

namespace vantor {

// Clears what the web pages of the service left on the machine before a new address is shown
// to them: the embedded browser's session and cookies, the `*.txt` cookie files in the cookies
// folder, then the browser's cache. Files that cannot be deleted are left; nothing asks.
class BrowserCleanup {
public:
    // `endSession` ends the embedded pages' session and deletes their cookies; `clearCache`
    // empties their cache. Either may be empty (a pane that keeps neither).
    BrowserCleanup(QString cookiesDir, std::function<void()> endSession,
                   std::function<void()> clearCache);

    // The session first, then every `*.txt` file directly in the cookies folder (letter case
    // ignored; links are removed, never followed). Returns how many files went.
    int cleanCookies();
    void cleanCache();

private:
    QString m_cookiesDir;
    std::function<void()> m_endSession;
    std::function<void()> m_clearCache;
};

} // namespace vantor
