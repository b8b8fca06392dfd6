/*
 * Keeps the area bar, the area and line drop-downs and the line tree in step with one parsed
 * catalogue. Areas are matched by position: the same index stands for an area in the drop-downs,
 * in the bar and in the stored selection. A title click sets AreaTxt2 and fills the tree and line
 * list from it; a search or refresh first rebuilds the lists and titles, then fills the tree.
 * Filling is refused while a batch test runs. Handlers wrapped in endingSilently log an exception
 * and leave the window as far as it got.
 */
#include "catalogue/catalogue_controller.h"

#include "catalogue/area_bar.h"
#include "catalogue/last_area_line.h"
#include "catalogue/line_tree_model.h"
#include "catalogue/line_tree_view.h"
#include "support/language.h"

#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <exception>

Q_LOGGING_CATEGORY(lcCatalogue, "vantor.catalogue")

namespace vantor {

namespace {

// Fills a drop-down list without selecting anything (a list that gets its first items would
// otherwise select the first one by itself).
void fillUnselected(QComboBox* box, const QStringList& items) {
    box->clear();
    box->addItems(items);
    box->setCurrentIndex(-1);
}

// Runs a handler's steps; an error ends them silently (logged).
template <typename Steps> void endingSilently(const char* handler, Steps&& steps) {
    // Steps finished before the exception stay done; nothing is rolled back. Only std::exception
    // and its descendants are caught, and anything else still leaves the handler.
    try {
        steps();
    } catch (const std::exception& error) {
        qCDebug(lcCatalogue) << handler << "ended:" << error.what();
    }
}

} // namespace

CatalogueController::CatalogueController(const CatalogueViews& views, const Language& language,
                                         RegistryStore& registry, const ProtocolSettings& protocol,
                                         QObject* parent)
    : QObject(parent), m_views(views), m_language(language), m_registry(registry),
      m_protocol(protocol) {
    connect(m_views.sb, &AreaBar::titleClicked, this, &CatalogueController::selectArea);
    connect(m_views.vt1, &LineTreeView::treeClicked, this, &CatalogueController::vt1Click);
    connect(m_views.vt1, &LineTreeView::treeDoubleClicked, this, &CatalogueController::vt1Click);
    connect(m_views.linenamesearch, &QPushButton::clicked, this,
            &CatalogueController::linenamesearchClick);
    connect(m_views.linenametxt, &QLineEdit::returnPressed, this,
            &CatalogueController::linenamesearchClick);
    // Only a user's choice is a change; the handlers below select items themselves.
    connect(m_views.AreaTxt, &QComboBox::activated, this, &CatalogueController::AreaTxtChange);
    connect(m_views.AreaTxt2, &QComboBox::activated, this, &CatalogueController::AreaTxt2Change);
}

void CatalogueController::notify(NoticeKind kind, const QString& english,
                                 const QString& simplified) const {
    const QString text = m_language.pick(english, simplified);
    if (m_notify)
        m_notify(kind, text);
    else
        qCInfo(lcCatalogue) << "notice:" << text;
}

// On true the user has been told and the caller must leave the tree alone. Without an installed
// m_batchRunning callback nothing is refused.
bool CatalogueController::refusedWhileBatchTestRuns() {
    if (!m_batchRunning || !m_batchRunning())
        return false;
    notify(NoticeKind::Information, QStringLiteral("please close bat speed"),
           QStringLiteral("请先关闭测速"));
    return true;
}

void CatalogueController::loadCatalogue(const QString& text) {
    m_catalogue = Catalogue::parse(text);
}

void CatalogueController::fillAreaLists() {
    const QStringList areas = m_catalogue.areaNames();
    fillUnselected(m_views.AreaTxt2, areas);
    fillUnselected(m_views.AreaTxt, areas);
}

void CatalogueController::fillLineList(const QString& areaName) {
    const QStringList names = m_catalogue.lineNames(areaName);
    m_views.IPAddrTxt->clear();
    m_views.IPAddrTxt->addItems(names);
    m_views.IPAddrTxt->setCurrentIndex(names.isEmpty() ? -1 : 0);
}

// Titles are created in section order and compared by index with AreaTxt2, so areaNames() and
// sections() must list the areas in the same order, and AreaTxt2 must have its selection before
// this runs. With nothing selected (-1) no title matches and both pointers stay null. Afterwards
// m_zz keeps the title marked here, while selectArea() moves m_XZ to the clicked one.
void CatalogueController::rebuildTitles() {
    endingSilently("rebuildTitles", [this] {
        m_views.sb->clearTitles();
        // clearTitles() has queued the old titles for deletion; a pointer kept to one would dangle
        // once the event loop deletes it.
        m_zz = nullptr;
        m_XZ = nullptr;
        const int selected = m_views.AreaTxt2->currentIndex();
        const QList<CatalogueArea>& areas = m_catalogue.sections();
        for (qsizetype i = 0; i < areas.size(); ++i) {
            AreaTitle* title = m_views.sb->addTitle(areas.at(i).name);
            if (i == selected) {
                m_zz = title;
                m_XZ = title;
            }
        }
        m_views.com_game->clear();
    });
}

void CatalogueController::rebuildAreaBarWithRestore() {
    fillAreaLists();
    AreaTxtChange(); // no area shown yet: an empty line list
    const int area = last_area_line::readAreaIndex(m_registry, m_views.AreaTxt2->count());
    // setCurrentIndex does not emit activated, so the change handler has to be called by hand to
    // fill the line list.
    m_views.AreaTxt->setCurrentIndex(area);
    AreaTxtChange();
    m_views.AreaTxt2->setCurrentIndex(area);
    fillLineList(m_views.AreaTxt2->currentText());
    // An index beyond the area's lines leaves no line selected.
    m_views.IPAddrTxt->setCurrentIndex(
        last_area_line::readIndex(m_registry, last_area_line::lineValue));
    rebuildTitles();
}

void CatalogueController::rebuildAreaBarKeepingSelection(int areaIndex) {
    endingSilently("rebuildAreaBarKeepingSelection", [this, areaIndex] {
        fillAreaLists();
        m_views.AreaTxt2->setCurrentIndex(areaIndex);
        fillLineList(m_views.AreaTxt2->currentText());
        rebuildTitles();
    });
}

void CatalogueController::fillTree(bool filtered) {
    if (refusedWhileBatchTestRuns())
        return;
    if (m_XZ)
        m_XZ->setLook(AreaTitle::Look::Bold);
    LineTreeModel& lines = m_views.vt1->lines();
    lines.clear();
    const QString area = m_views.AreaTxt2->currentText();
    if (m_catalogue.lines(area).isEmpty()) {
        m_views.IPAddrTxt->clear();
        return;
    }
    if (filtered)
        lines.fillFiltered(m_catalogue, area, m_protocol, m_views.linenametxt->text());
    else
        lines.fillLineTree(m_catalogue, area, m_protocol);
    // The line list gets the whole area even when the tree is filtered, so a row found by a search
    // can be looked up in it by name.
    fillLineList(area);
    if (!filtered)
        m_views.linenametxt->clear();
}

void CatalogueController::AreaTxt2Change() {
    endingSilently("AreaTxt2Change", [this] { fillTree(false); });
}

void CatalogueController::AreaTxt2Change2() {
    endingSilently("AreaTxt2Change2", [this] { fillTree(true); });
}

void CatalogueController::restoreStoredLine() {
    const int stored = last_area_line::readAreaIndex(m_registry, m_views.AreaTxt2->count());
    m_views.IPAddrTxt->setCurrentIndex(
        stored == m_views.AreaTxt2->currentIndex()
            ? last_area_line::readIndex(m_registry, last_area_line::lineValue)
            : 0);
}

void CatalogueController::selectArea(AreaTitle* title) {
    endingSilently("selectArea", [this, title] {
        if (refusedWhileBatchTestRuns())
            return;
        // The old title is reset before the new one is marked: when the same title is clicked
        // again, the reverse order would leave it regular.
        if (m_XZ)
            m_XZ->setLook(AreaTitle::Look::Regular);
        m_views.vt1->lines().clear();
        m_views.AreaTxt2->setCurrentIndex(m_views.sb->indexOf(title));
        title->setLook(AreaTitle::Look::Highlighted);
        m_XZ = title;
        // An area without lines keeps the line list of the previous one and its green title.
        if (m_catalogue.lines(m_views.AreaTxt2->currentText()).isEmpty())
            return;
        // Here the green title turns bold, as fillTree() gives m_XZ that look. It also selects the
        // first line, so the stored line has to be restored after it.
        fillTree(false);
        restoreStoredLine();
    });
}

void CatalogueController::AreaTxtChange() {
    fillLineList(m_views.AreaTxt->currentText());
}

void CatalogueController::linenamesearchClick() {
    endingSilently("linenamesearchClick", [this] {
        // Taken before the rebuild, because fillAreaLists() resets the selection to -1 and the
        // index is needed to put it back.
        const int area = m_views.AreaTxt2->currentIndex();
        rebuildAreaBarKeepingSelection(area);
        AreaTxt2Change2();
        const LineTreeModel& lines = m_views.vt1->lines();
        if (lines.rowCount() == 0)
            return;
        // The tree row and the list position can differ: if the only match is the area's fourth
        // line, row 0 of the tree is entry 3 of the list.
        const int entry = m_views.IPAddrTxt->findText(lines.record(0).name,
                                                      Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (entry >= 0)
            m_views.IPAddrTxt->setCurrentIndex(entry);
    });
}

void CatalogueController::vt1Click() {
    endingSilently("vt1Click", [this] {
        const int row = m_views.vt1->focusedRow();
        if (row < 0) {
            m_views.IPAddrTxt->setCurrentIndex(m_views.IPAddrTxt->count() > 0 ? 0 : -1);
            return;
        }
        const QString name = m_views.vt1->lines().record(row).name;
        if (name.isEmpty())
            return;
        // Rows and list entries are joined by name because sorting or filtering changes row
        // numbers. A name that is not in the list gives -1 and clears the selection.
        m_views.IPAddrTxt->setCurrentIndex(
            m_views.IPAddrTxt->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
        setLineLabel();
    });
}

void CatalogueController::setLineLabel() {
    m_views.linelabel->setText(
        m_language.pick(QStringLiteral("Line:"), QStringLiteral("当前节点：")) + currentLine());
}

void CatalogueController::N14Click() {
    m_refreshing.run([this] { refreshCatalogue(); });
}

void CatalogueController::refreshCatalogue() {
    const QString reply = m_refresh ? m_refresh() : QString();
    QCoreApplication::processEvents();
    if (reply.isEmpty()) {
        notify(NoticeKind::Plain,
               QStringLiteral("Unable to update the server list, please try again later"),
               QStringLiteral("无法更新服务器列表，请稍后再试"));
        return;
    }
    loadCatalogue(reply);
    // The new catalogue is already in place here, so a failed rebuild can leave the lists partly
    // filled while the tree keeps its old rows.
    try {
        rebuildAreaBarWithRestore();
    } catch (const std::exception& error) {
        qCWarning(lcCatalogue) << "refresh: the area bar was not rebuilt:" << error.what();
        return;
    }
    AreaTxt2Change();
}

void CatalogueController::N18Click() {
    if (m_connect)
        m_connect();
}

void CatalogueController::N19Click() {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(currentLine());
}

void CatalogueController::selectFirstArea() {
    m_views.AreaTxt2->setCurrentIndex(m_views.AreaTxt2->count() > 0 ? 0 : -1);
    AreaTxt2Change();
}

// A programmatic click takes the same path as the user's: clicked, then titleClicked, then
// selectArea(). Nothing happens when the last rebuild matched no title.
void CatalogueController::clickRestoredArea() {
    if (m_zz)
        m_zz->click();
}

// Stores positions, not names, and -1 for a list with nothing selected; in a catalogue with
// another order the same numbers point at other entries.
void CatalogueController::storeLastAreaAndLine() {
    last_area_line::store(m_registry, m_views.AreaTxt2->currentIndex(),
                          m_views.IPAddrTxt->currentIndex());
}

QString CatalogueController::currentLine() const {
    return m_views.IPAddrTxt->currentText();
}

AreaTitle* CatalogueController::restoredTitle() const {
    return m_zz;
}

AreaTitle* CatalogueController::highlightedTitle() const {
    return m_XZ;
}

void CatalogueController::focusLineList() {
    m_views.IPAddrTxt->setFocus();
}

std::optional<QString> CatalogueController::currentLineValue() const {
    return m_catalogue.value(m_views.AreaTxt2->currentText(), currentLine());
}

} // namespace vantor
