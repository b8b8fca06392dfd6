#pragma once

#include "catalogue/catalogue_notice.h"
#include "catalogue/catalogue_text.h"
#include "catalogue/catalogue_views.h"
#include "support/settings.h"
#include "support/waiting_action.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace vantor {

class AreaTitle;
class Language;
class RegistryStore;

// The line catalogue in the main window: the catalogue itself, the area bar `sb` with its titles
// `_zz` and `_XZ`, the area lists, the line list `IPAddrTxt`, the line tree `vt1`, the line-name
// search, the last area and line kept in the registry, and the refresh command. Runs on the
// user-interface thread.
//
// Handlers end silently on their own errors, except rebuildAreaBarWithRestore(), which raises
// for a stored index that is not a number so that its caller can fall back to the first area.
class CatalogueController : public QObject {
    Q_OBJECT

public:
    CatalogueController(const CatalogueViews& views, const Language& language,
                        RegistryStore& registry, const ProtocolSettings& protocol,
                        QObject* parent = nullptr);

    // How messages reach the user; without it they are only logged.
    void setNotify(Notify notify) { m_notify = std::move(notify); }
    // The catalogue refresh request for the signed-in user; its reply, empty on failure.
    void setRefreshRequest(std::function<QString()> request) { m_refresh = std::move(request); }
    // Whether the batch test runs: area changes and tree fills are refused meanwhile.
    void setBatchTestRunning(std::function<bool()> running) { m_batchRunning = std::move(running); }
    // `N18`: connects to the current line; filled by the connection's owner.
    void setConnectCommand(std::function<void()> command) { m_connect = std::move(command); }

    const Catalogue& catalogue() const { return m_catalogue; }
    // Parses the reply text into a new catalogue that replaces the current one.
    void loadCatalogue(const QString& text);

    // First show and refresh: the area lists, the line list and its line from the registry,
    // then the titles. Raises for a stored index that is not a number (titles unchanged).
    void rebuildAreaBarWithRestore();
    // Search: the lists and titles again, `areaIndex` selected.
    void rebuildAreaBarKeepingSelection(int areaIndex);
    // Fill line tree for the area of `AreaTxt2`, refused while the batch test runs.
    void AreaTxt2Change();
    // The same, keeping only names that contain the search text; the search text stays.
    void AreaTxt2Change2();
    // A click on a title of the area bar.
    void selectArea(AreaTitle* title);
    // `AreaTxt` changed: `IPAddrTxt` gets the lines of its area, the first selected.
    void AreaTxtChange();
    // `linenamesearch` clicked, or Enter in `linenametxt`.
    void linenamesearchClick();
    // A click or double click on the tree.
    void vt1Click();
    // `N14`: refresh the catalogue from the service. Ignored while a refresh is waiting.
    void N14Click();
    // `N18`: connect to the current line.
    void N18Click();
    // `N19`: the current line's name to the clipboard.
    void N19Click();

    // First show when the rebuild failed: the first area, its tree.
    void selectFirstArea();
    // First show: a click on the restored area's title `_zz`, when there is one.
    void clickRestoredArea();
    // Close: the selected area and the current line to the registry (raises when it cannot).
    void storeLastAreaAndLine();
    // `linelabel`: "当前节点：" / "Line:" and the current line.
    void setLineLabel();

    // The current line (text of `IPAddrTxt`) and its catalogue value in the selected area.
    QString currentLine() const;
    // Moves the keyboard focus to `IPAddrTxt`, as the tests do without a current line.
    void focusLineList();
    std::optional<QString> currentLineValue() const;

    AreaTitle* restoredTitle() const;    // `_zz`
    AreaTitle* highlightedTitle() const; // `_XZ`

private:
    void refreshCatalogue();
    bool refusedWhileBatchTestRuns();
    void notify(NoticeKind kind, const QString& english, const QString& simplified) const;
    void fillAreaLists();
    void fillLineList(const QString& areaName);
    void rebuildTitles();
    void fillTree(bool filtered);
    void restoreStoredLine();

    CatalogueViews m_views;
    const Language& m_language;
    RegistryStore& m_registry;
    const ProtocolSettings m_protocol;
    Catalogue m_catalogue;
    Notify m_notify;
    std::function<QString()> m_refresh;
    // The refresh waits for the service; a second N14 meanwhile is ignored.
    WaitingAction m_refreshing;
    std::function<bool()> m_batchRunning;
    std::function<void()> m_connect;
    // `_zz` and `_XZ` (a leading underscore before a capital is reserved in C++).
    QPointer<AreaTitle> m_zz; // the title of the area restored at start
    QPointer<AreaTitle> m_XZ; // the title highlighted now
};

} // namespace vantor
