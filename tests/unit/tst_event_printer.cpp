// The line changer's events, one line each: the words and fields of the plain form, the same
// as one JSON object each, and texts with line breaks kept on one line.

#include "event_printer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <cstdio>
#include <functional>

using namespace vantor::dialcli;

using Event = std::function<void(EventPrinter&)>;
// Test columns and QFETCH carry their values through Qt's metatype system, which this makes the
// std::function alias known to. It stands outside any namespace because the macro specialises a Qt
// template.
Q_DECLARE_METATYPE(Event)

namespace {

// What the printer wrote for one event.
QByteArray printed(bool json, const Event& event) {
    std::FILE* file = std::tmpfile();
    EventPrinter printer(json, file);
    event(printer);
    // C requires a repositioning call between writing and reading one stream. This one also
    // flushes what is still buffered, so the printer may stay alive while its output is read back.
    std::rewind(file);
    QByteArray out;
    char buffer[512];
    // A return of 0, at the end of the file, stops the loop. Text of 600 bytes arrives as 512,
    // then 88, then 0; the explicit count makes a terminator in the buffer unnecessary.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file))
        out.append(buffer, qsizetype(n));
    std::fclose(file);
    return out;
}

} // namespace

class TestEventPrinter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this slot by name with the one without _data: it runs first, and the other is
    // then called once for each row added here.
    void printsOneLinePerEvent_data();
    void printsOneLinePerEvent();
};

// The event is stored as a callable rather than as text, so that a row can be replayed on two
// printers. In the message row each "\r\n" pair and the lone "\n" become one space in the plain
// form, hence two spaces before "second", while the raw string literal keeps them as JSON escapes.
void TestEventPrinter::printsOneLinePerEvent_data() {
    QTest::addColumn<Event>("event");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("json");
    // The lambda is wrapped in Event because the value streamed into a row must have exactly the
    // type of its column; a bare lambda has a type of its own.
    QTest::newRow("connected") << Event([](EventPrinter& p) {
        p.connected("JP Tokyo 01", "10.77.0.10", "10.77.0.1", "vantor0");
    }) << QByteArray("connected JP Tokyo 01 10.77.0.10 10.77.0.1 vantor0\n")
                               << QByteArray(R"({"event":"connected","interface":"vantor0",)"
                                             R"("line":"JP Tokyo 01","local":"10.77.0.10",)"
                                             R"("remote":"10.77.0.1"})");
    QTest::newRow("changing") << Event([](EventPrinter& p) { p.changing("日本东京03"); })
                              << QByteArray("changing 日本东京03\n")
                              << QByteArray(R"({"event":"changing","line":"日本东京03"})");
    QTest::newRow("dropped with a reason")
        << Event([](EventPrinter& p) { p.dropped(711, "the network service is gone"); })
        << QByteArray("dropped 711 the network service is gone\n")
        << QByteArray(R"({"code":711,"event":"dropped","text":"the network service is gone"})");
    // With no text the plain line ends right after the code, with no trailing space, while the
    // JSON object still has its "text" member, empty.
    QTest::newRow("dropped without one")
        << Event([](EventPrinter& p) { p.dropped(0, {}); }) << QByteArray("dropped 0\n")
        << QByteArray(R"({"code":0,"event":"dropped","text":""})");
    QTest::newRow("failed") << Event([](EventPrinter& p) {
        p.failed(691, "Username or password cannot be verified");
    }) << QByteArray("failed 691 Username or password cannot be verified\n")
                            << QByteArray(R"({"code":691,"event":"failed",)"
                                          R"("text":"Username or password cannot be verified"})");
    QTest::newRow("disconnected") << Event([](EventPrinter& p) { p.disconnected(); })
                                  << QByteArray("disconnected\n")
                                  << QByteArray(R"({"event":"disconnected"})");
    // A box's text with its line breaks, as the window's help message has them.
    QTest::newRow("message on one line")
        << Event([](EventPrinter& p) { p.message("first\r\n\r\nsecond\nthird"); })
        << QByteArray("message first  second third\n")
        << QByteArray(R"({"event":"message","text":"first\r\n\r\nsecond\nthird"})");
    QTest::newRow("warning") << Event([](EventPrinter& p) { p.warning("wait"); })
                             << QByteArray("warning wait\n")
                             << QByteArray(R"({"event":"warning","text":"wait"})");
    QTest::newRow("error") << Event([](EventPrinter& p) { p.error("no area"); })
                           << QByteArray("error no area\n")
                           << QByteArray(R"({"event":"error","text":"no area"})");
}

void TestEventPrinter::printsOneLinePerEvent() {
    QFETCH(Event, event);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, json);
    QCOMPARE(printed(false, event), plain);
    const QByteArray line = printed(true, event);
    // Line breaks inside a JSON text are escaped as a backslash and a letter, so they don't count
    // here. The single raw newline is the one that ends the event, which also rules out indented
    // JSON.
    QVERIFY(line.endsWith('\n') && line.count('\n') == 1);
    // Compared as objects: the member order of the text is the JSON writer's.
    QCOMPARE(QJsonDocument::fromJson(line).object(), QJsonDocument::fromJson(json).object());
}

QTEST_GUILESS_MAIN(TestEventPrinter)
#include "tst_event_printer.moc"
