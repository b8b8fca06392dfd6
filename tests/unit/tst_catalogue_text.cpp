// The catalogue text: sections, keys and values by the reply's INI rules, the first-match
// look-ups, the five-way split of a line value, and the records a tree fill makes of an area.

#include "catalogue/catalogue_text.h"
#include "catalogue/line_tree_model.h"
#include "platform/linux/text/iconv_ansi_codec.h"
#include "service/line_encoding.h"
#include "support/settings.h"

#include <QtTest>

using namespace vantor;
using namespace Qt::StringLiterals;

namespace {

// "area{name=value|name=value}area{}" in section order: a compact picture of a parse.
QString shape(const Catalogue& catalogue) {
    QString text;
    for (const CatalogueArea& area : catalogue.sections()) {
        QStringList lines;
        for (const CatalogueLine& line : area.lines)
            lines << line.name + u'=' + line.value;
        text += area.name + u'{' + lines.join(u'|') + u'}';
    }
    return text;
}

QStringList recordFields(const QList<LineRecord>& records) {
    QStringList fields;
    for (const LineRecord& r : records)
        fields << QStringList{r.ip,         r.name,    r.delay,
                              r.onlinerate, r.marknum, QString::number(r.losttimes)}
                      .join(u'/');
    return fields;
}

} // namespace

class TestCatalogueText : public QObject {
    Q_OBJECT

    ProtocolSettings m_protocol;

private Q_SLOTS:
    void initTestCase() {
        QString path = qEnvironmentVariable("VANTOR_CONFIG");
        if (path.isEmpty())
            path = QFINDTESTDATA("../../etc/vantor.conf");
        const SettingsResult loaded = loadSettingsFile(path);
        QVERIFY2(loaded.settings, qPrintable(loaded.error));
        m_protocol = loaded.settings->protocol;
    }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty reply") << ""
                                     << "";
        QTest::newRow("not INI text") << "error"
                                      << "";
        QTest::newRow("two areas in order") << "[US]\nla=a1,90%\nny=a2,80%\n[JP]\ntk=a3\n"
                                            << "US{la=a1,90%|ny=a2,80%}JP{tk=a3}";
        QTest::newRow("trimmed lines, keys and values") << "  [ US ]  \n\t la \t=\t a1 , b \t\n"
                                                        << "US{la=a1 , b}";
        QTest::newRow("comments and empty lines")
            << "; head\n[US]\n\n   ; indented comment\nla=a1\n;lb=a2\n"
            << "US{la=a1}";
        QTest::newRow("a hash is no comment") << "[US]\n#x=1\n"
                                              << "US{#x=1}";
        QTest::newRow("lines before the first section") << "la=a1\nstray\n[US]\nlb=a2\n"
                                                        << "US{lb=a2}";
        QTest::newRow("line without =") << "[US]\njust text\nlb=a2\n"
                                        << "US{lb=a2}";
        QTest::newRow("cut at the first =") << "[US]\nla = a=b=c\n"
                                            << "US{la=a=b=c}";
        QTest::newRow("empty value kept, empty key kept") << "[US]\nla=\n=a2\n"
                                                          << "US{la=|=a2}";
        QTest::newRow("CRLF and CR line breaks") << "[US]\r\nla=a1\r[JP]\rtk=a3\r\n"
                                                 << "US{la=a1}JP{tk=a3}";
        QTest::newRow("bracket lines") << "[]\nla=1\n[x\ny]\n[[z]]\n"
                                       << "{la=1}[z]{}";
        QTest::newRow("section without lines") << "[US]\n[JP]\ntk=a3"
                                               << "US{}JP{tk=a3}";
        QTest::newRow("duplicate sections both listed") << "[US]\nla=a1\n[JP]\ntk=a3\n[us]\nlb=a2\n"
                                                        << "US{la=a1}JP{tk=a3}us{lb=a2}";
    }

    void parse() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(shape(Catalogue::parse(text)), expected);
    }

    void lookups() {
        const Catalogue c = Catalogue::parse(
            u"[US]\nLA=a1\nla=second\nny=a2\n[JP]\ntk=a3\n[us]\nlb=a4\n[Empty]\n"_s);
        QCOMPARE(c.areaNames(), (QStringList{"US", "JP", "us", "Empty"}));
        // Case-insensitive, first match: both "US" titles show the first section's lines.
        QCOMPARE(c.areaIndex(u"uS"), 0);
        QCOMPARE(c.areaIndex(u"Empty"), 3);
        QCOMPARE(c.areaIndex(u"DE"), -1);
        QCOMPARE(c.lineNames(u"us"), (QStringList{"LA", "la", "ny"}));
        QCOMPARE(c.lineNames(c.sections().at(2).name), (QStringList{"LA", "la", "ny"}));
        QCOMPARE(c.value(u"us", u"la"), std::optional<QString>(u"a1"_s));
        QCOMPARE(c.value(u"US", u"NY"), std::optional<QString>(u"a2"_s));
        // The second section's own line cannot be reached.
        QCOMPARE(c.value(u"us", u"lb"), std::nullopt);
        QCOMPARE(c.value(u"DE", u"la"), std::nullopt);
        QVERIFY(c.lineNames(u"Empty").isEmpty());
        QVERIFY(c.lineNames(u"DE").isEmpty());
    }

    void gbkDecodedNames() {
        // A catalogue as the service sends it, in the ANSI code page.
        const IconvAnsiCodec gbk(QStringLiteral("GBK"));
        QVERIFY(gbk.isValid());
        const QString original = u"[美国]\n洛杉矶A线=a1,在线\n[日本]\n东京=a2\n"_s;
        const QByteArray bytes = gbk.encode(original);
        QVERIFY(bytes.size() < original.toUtf8().size()); // really two bytes per character
        const Catalogue c = Catalogue::parse(gbk.decode(bytes));
        QCOMPARE(c.areaNames(), (QStringList{u"美国"_s, u"日本"_s}));
        QCOMPARE(c.lineNames(u"美国"), QStringList{u"洛杉矶A线"_s});
        QCOMPARE(c.value(u"美国", u"洛杉矶a线"), std::optional<QString>(u"a1,在线"_s));
        QCOMPARE(lineValue(*c.value(u"美国", u"洛杉矶A线")).onlineRate, u"在线"_s);
    }

    void lineValueFields_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("onlineRate");
        QTest::addColumn<QString>("markNum");
        QTest::newRow("all five") << "a,95%,x,3,y"
                                  << "a"
                                  << "95%"
                                  << "3";
        QTest::newRow("no comma") << "a"
                                  << "a"
                                  << ""
                                  << "";
        QTest::newRow("empty second piece moves the rest forward") << "a,,r,m"
                                                                   << "a"
                                                                   << "r"
                                                                   << "";
        QTest::newRow("seven fields use five") << "a,r,x,m,y,z,w"
                                               << "a"
                                               << "r"
                                               << "m";
        QTest::newRow("trailing comma counts") << "a,r,x,"
                                               << "a"
                                               << "r"
                                               << "";
        QTest::newRow("leading comma dropped") << ",a,r,x,m"
                                               << "a"
                                               << "r"
                                               << "m";
        QTest::newRow("empty last piece after empties") << "a,,,,"
                                                        << "a"
                                                        << ""
                                                        << "";
    }

    void lineValueFields() {
        QFETCH(QString, value);
        const LineValue fields = lineValue(value);
        QTEST(fields.encodedAddress, "address");
        QTEST(fields.onlineRate, "onlineRate");
        QTEST(fields.markNum, "markNum");
    }

    void treeRecords_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        const QString la = u"10.0.0.1/Los Angeles/NA/90%/3/0"_s;
        const QString ny = u"vpn.example.net/New York/NA/80%//0"_s;
        const QString la2 = u"10.0.0.1/los angeles/NA/90%/3/0"_s;
        QTest::newRow("whole area") << QString() << QStringList{la, ny, la2};
        QTest::newRow("case-sensitive search") << "Angeles" << QStringList{la};
        QTest::newRow("search differing in case finds nothing") << "ANGELES" << QStringList{};
        QTest::newRow("no match") << "Paris" << QStringList{};
    }

    void treeRecords() {
        QFETCH(QString, search);
        const QString text =
            u"[US]\nLos Angeles=%1,90%,x,3\nEmpty=\nNew York=%2,80%\n"
            "los angeles=%3,10%,x,9\n"_s.arg(encodeLineAddress(u"10.0.0.1"_s, m_protocol),
                                             encodeLineAddress(u"vpn.example.net"_s, m_protocol),
                                             encodeLineAddress(u"10.9.9.9"_s, m_protocol));
        const Catalogue c = Catalogue::parse(text);
        // The line with an empty value is listed but not in the tree; the repeated name (in
        // another case) shows the first line's value.
        QCOMPARE(c.lineNames(u"US").size(), 4);
        QTEST(recordFields(lineTreeRecords(c, u"US", m_protocol, search)), "expected");
    }
};

QTEST_GUILESS_MAIN(TestCatalogueText)
#include "tst_catalogue_text.moc"
