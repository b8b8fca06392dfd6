// The line changer's choice of area and first line: by name in the catalogue's language or in
// the other one, letter case ignored; an empty area is the first, an empty line the area's
// first; the lines in catalogue order, as the window's line tree holds them.

#include "catalogue/catalogue_text.h"
#include "line_choice.h"

#include <QTest>

using namespace vantor;
using namespace vantor::dialcli;

namespace {

// The same catalogue as the service writes it in each language; a line without a value is no
// line of the tree.
const Catalogue Chinese = Catalogue::parse(u"[美国]\nA1=x\nA2=x\n[日本]\n日本东京01=x\n"
                                           u"日本大阪02=\n日本东京03=x\n");
const Catalogue English = Catalogue::parse(u"[United States]\nA1=x\nA2=x\n[Japan]\n"
                                           u"JP Tokyo 01=x\nJP Osaka 02=\nJP Tokyo 03=x\n");

} // namespace

class TestLineChoice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void choosesByEitherLanguage_data();
    void choosesByEitherLanguage();
    void unknownNamesAreRefused_data();
    void unknownNamesAreRefused();
};

void TestLineChoice::choosesByEitherLanguage_data() {
    QTest::addColumn<bool>("englishShown");
    QTest::addColumn<QString>("area");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("chosenArea");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("first");
    const QStringList japan{"日本东京01", "日本东京03"};
    const QStringList japanEnglish{"JP Tokyo 01", "JP Tokyo 03"};
    QTest::newRow("nothing named: the first area and line")
        << false << ""
        << ""
        << "美国" << QStringList{"A1", "A2"} << 0;
    QTest::newRow("area in the shown language") << false << "日本"
                                                << ""
                                                << "日本" << japan << 0;
    QTest::newRow("area in the other language") << false << "Japan"
                                                << ""
                                                << "日本" << japan << 0;
    QTest::newRow("letter case ignored") << true << "japan"
                                         << "jp tokyo 03"
                                         << "Japan" << japanEnglish << 1;
    QTest::newRow("line in the other language") << false << "Japan"
                                                << "JP Tokyo 03"
                                                << "日本" << japan << 1;
    QTest::newRow("English shown, Chinese names") << true << "日本"
                                                  << "日本东京03"
                                                  << "Japan" << japanEnglish << 1;
}

void TestLineChoice::choosesByEitherLanguage() {
    QFETCH(bool, englishShown);
    QFETCH(QString, area);
    QFETCH(QString, line);
    QString error;
    const std::optional<LineChoice> choice = chooseLines(
        englishShown ? English : Chinese, englishShown ? Chinese : English, area, line, error);
    QVERIFY2(choice, qPrintable(error));
    QTEST(choice->area, "chosenArea");
    QTEST(choice->lines, "lines");
    QTEST(choice->first, "first");
}

void TestLineChoice::unknownNamesAreRefused_data() {
    QTest::addColumn<QString>("area");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error");
    QTest::newRow("no such area") << "Korea"
                                  << ""
                                  << "no area \"Korea\" in the catalogue (areas: 美国, 日本)";
    QTest::newRow("no such line") << "日本"
                                  << "JP Kyoto 09"
                                  << "no line \"JP Kyoto 09\" in the area \"日本\" "
                                     "(lines: 日本东京01, 日本东京03)";
    // A line without a value is not dialed, as the window's tree does not show it.
    QTest::newRow("a line without a value") << "日本"
                                            << "日本大阪02"
                                            << "no line \"日本大阪02\" in the area \"日本\" "
                                               "(lines: 日本东京01, 日本东京03)";
}

void TestLineChoice::unknownNamesAreRefused() {
    QFETCH(QString, area);
    QFETCH(QString, line);
    QString error;
    QVERIFY(!chooseLines(Chinese, English, area, line, error));
    QTEST(error, "error");
}

QTEST_GUILESS_MAIN(TestLineChoice)
#include "tst_line_choice.moc"
