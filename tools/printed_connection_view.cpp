/*
 * Passes the connection's events on to the printer and keeps the choice of line in a string list
 * model. The focused row and the current line's name are separate state: startAt() sets both,
 * selectLine() only the name. A lost link or a failed dial is printed first and then handed to the
 * handler, if one is set, so anything the handler prints comes after it.
 */
#include "printed_connection_view.h"

#include "event_printer.h"

namespace vantor::dialcli {

PrintedConnectionView::PrintedConnectionView(EventPrinter& printer, QString caption, QString area,
                                             const QStringList& lines, DialMode mode)
    : m_printer(printer), m_caption(std::move(caption)), m_area(std::move(area)), m_mode(mode),
      m_lines(lines) {}

// A row outside the list gives an invalid index, which leaves the current line empty.
void PrintedConnectionView::startAt(int line) {
    m_focused = m_lines.index(line, 0);
    m_currentLine = m_lines.data(m_focused, Qt::DisplayRole).toString();
}

void PrintedConnectionView::selectLine(const QString& name) {
    // As the window's line list: only a name it holds becomes the current line.
    m_currentLine = m_lines.stringList().contains(name) ? name : QString();
}

void PrintedConnectionView::messageBox(const QString& text) {
    m_printer.message(text);
}

void PrintedConnectionView::warningBox(const QString& text) {
    m_printer.warning(text);
}

void PrintedConnectionView::linkUp(const ConnectedLink& link) {
    m_printer.connected(link.line, link.localAddress, link.remoteAddress, link.interfaceName);
}

void PrintedConnectionView::lineChanging(const QString& line) {
    m_printer.changing(line);
}

void PrintedConnectionView::linkDropped(int code, const QString& text) {
    m_printer.dropped(code, text);
    if (m_linkLost)
        m_linkLost(true);
}

void PrintedConnectionView::dialFailed(int code, const QString& text) {
    m_printer.failed(code, text);
    if (m_linkLost)
        m_linkLost(false);
}

void PrintedConnectionView::disconnected() {
    m_printer.disconnected();
}

} // namespace vantor::dialcli
