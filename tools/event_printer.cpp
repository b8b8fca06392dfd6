/*
 * Turns each event of the line changer into one line of output, plain or JSON. The event methods
 * build both forms and hand them to print, which drops them once muted and otherwise writes the
 * form chosen by m_json. Line names and messages pass through oneLine in the plain form only; the
 * JSON form keeps the raw text, as its encoder escapes line breaks.
 */
#include "event_printer.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vantor::dialcli {

namespace {

// One line whatever the text holds: the service's and the window's texts may carry line breaks.
QString oneLine(QString text) {
    // The pair goes first so that "a\r\nb" becomes "a b"; replacing the single characters first
    // would leave two spaces.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// "CODE TEXT", or the code alone when there is no text.
QString codeAndText(int code, const QString& text) {
    const QString line = oneLine(text);
    // No trailing space without text: code 0 and "" give "0", code 5 and "a\nb" give "5 a b".
    return line.isEmpty() ? QString::number(code) : QString::number(code) + u' ' + line;
}

QString jsonLine(const QJsonObject& object) {
    // The compact form keeps the object on one line; the indented default would spread one event
    // over several.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

void EventPrinter::connected(const QString& line, const QString& local, const QString& remote,
                             const QString& interfaceName) {
    // One arg call fills all four places in a single pass, so a "%2" inside a line's name stays as
    // it is.
    print(QStringLiteral("connected %1 %2 %3 %4").arg(oneLine(line), local, remote, interfaceName),
          jsonLine({{"event", "connected"},
                    {"line", line},
                    {"local", local},
                    {"remote", remote},
                    {"interface", interfaceName}}));
}

void EventPrinter::changing(const QString& line) {
    print(QStringLiteral("changing ") + oneLine(line),
          jsonLine({{"event", "changing"}, {"line", line}}));
}

void EventPrinter::dropped(int code, const QString& text) {
    print(QStringLiteral("dropped ") + codeAndText(code, text),
          jsonLine({{"event", "dropped"}, {"code", code}, {"text", text}}));
}

void EventPrinter::failed(int code, const QString& text) {
    print(QStringLiteral("failed ") + codeAndText(code, text),
          jsonLine({{"event", "failed"}, {"code", code}, {"text", text}}));
}

void EventPrinter::disconnected() {
    print(QStringLiteral("disconnected"), jsonLine({{"event", "disconnected"}}));
}

void EventPrinter::message(const QString& text) {
    print(QStringLiteral("message ") + oneLine(text),
          jsonLine({{"event", "message"}, {"text", text}}));
}

void EventPrinter::warning(const QString& text) {
    print(QStringLiteral("warning ") + oneLine(text),
          jsonLine({{"event", "warning"}, {"text", text}}));
}

void EventPrinter::error(const QString& text) {
    print(QStringLiteral("error ") + oneLine(text), jsonLine({{"event", "error"}, {"text", text}}));
}

void EventPrinter::print(const QString& plain, const QString& json) {
    if (m_muted)
        return;
    const QByteArray line = (m_json ? json : plain).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), m_out);
    // Output to a pipe is buffered in blocks, so without the flush a reading program would get
    // events late.
    std::fflush(m_out);
}

} // namespace vantor::dialcli
