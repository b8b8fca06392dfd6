// The line-tree model: the header's sort (direction flips, where unmeasured lines go, equal keys
// keep their order), the colour bands, captions, and probe results that arrive too late.

#include "catalogue/delay_band.h"
#include "catalogue/line_tree_model.h"
#include "catalogue/probe_outcome.h"
#include "platform/linux/text/opencc_traditional.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using namespace vantor;
using namespace Qt::StringLiterals;

namespace {

// Lines "a", "b", ... in this order with these delays and online rates.
QList<LineRecord> records(const QStringList& delays, const QStringList& rates = {}) {
    QList<LineRecord> list;
    for (qsizetype i = 0; i < delays.size(); ++i) {
        LineRecord r;
        r.name = QString(QChar(char16_t(u'a' + i)));
        r.ip = u"10.0.0.%1"_s.arg(i + 1);
        r.delay = delays.at(i);
        r.onlinerate = rates.value(i);
        list << r;
    }
    return list;
}

// Joins the names in row order, so a whole sort result compares as one string such as "dbeacf".
QString names(const LineTreeModel& model) {
    QString text;
    for (int row = 0; row < model.rowCount(); ++row)
        text += model.record(row).name;
    return text;
}

} // namespace

// Every test builds its own model, so no state passes from one to the next. Filling leaves the
// records in the given order; sorting takes a resort() or a header click, and the tests rely on
// this to take ids and indexes of known lines first.
class TestLineTreeModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sorting_data() {
        QTest::addColumn<QStringList>("delays");
        QTest::addColumn<QStringList>("rates");
        QTest::addColumn<QList<int>>("clicks"); // header clicks; none: one plain re-sort
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("ascending");
        // As lines a to f: d has 30, b and e tie at 120, and a, c and f hold no number. Ascending
        // gives d, then b and e, then a, c, f: "dbeacf".
        const QStringList mixed{"NA", "120", "Unknown", "30", "120", u"禁ping"_s};
        QTest::newRow("start: ascending delay, unmeasured last, ties kept")
            << mixed << QStringList() << QList<int>{} << "dbeacf" << 1 << true;
        // The first click already flips the initial ascending order. Descending is not the
        // ascending list reversed: the groups change places, but inside a group the order stays,
        // giving "acf", "be", "d".
        QTest::newRow("first delay click: descending, unmeasured first")
            << mixed << QStringList() << QList<int>{1} << "acfbed" << 1 << false;
        QTest::newRow("second delay click: ascending again")
            << mixed << QStringList() << QList<int>{1, 1} << "dbeacf" << 1 << true;
        QTest::newRow("a click on another column flips too")
            << mixed << QStringList() << QList<int>{0} << "fedcba" << 0 << false;
        // Click 0 leaves "fedcba". Click 1 then sorts by delay ascending: d, the tie as e before
        // b, and the unmeasured as f, c, a, so "debfca".
        QTest::newRow("ties keep the order the last sort left")
            << mixed << QStringList() << QList<int>{0, 1} << "debfca" << 1 << true;
        // Rates compare as text: "100%" ranks below "80%" because "1" comes before "8", and the
        // empty rate of d comes last when descending.
        QTest::newRow("online rate in code-unit order, descending")
            << QStringList(6, "NA") << QStringList{"90%", "80%", "90%", "", "100%", "80%"}
            << QList<int>{2} << "acbfed" << 2 << false;
        // As text "10" and "100" would come before "9"; as numbers the order is 0, 9, 10, 100.
        QTest::newRow("delays compare as numbers")
            << QStringList{"9", "100", "10", "0"} << QStringList() << QList<int>{} << "dacb" << 1
            << true;
        // Three clicks flip the order three times, so it ends descending while the rows never
        // move.
        QTest::newRow("all equal stays put in both directions")
            << QStringList(4, "NA") << QStringList() << QList<int>{1, 1, 1} << "abcd" << 1 << false;
    }

    void sorting() {
        QFETCH(QStringList, delays);
        QFETCH(QStringList, rates);
        QFETCH(QList<int>, clicks);
        LineTreeModel model;
        // Attached before the model is filled, so it watches the reset and each sort; a broken
        // model rule fails the test.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRecords(records(delays, rates));
        // Created after the filling, so it counts just what the sort calls below emit.
        QSignalSpy indicator(&model, &LineTreeModel::sortIndicatorChanged);
        if (clicks.isEmpty())
            model.resort();
        for (const int column : clicks)
            model.headerClicked(column);
        QTEST(names(model), "expected");
        QTEST(model.sortColumn(), "column");
        QFETCH(bool, ascending);
        QCOMPARE(model.sortOrder(), ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        // One signal for each click, repeated columns included, and none for a plain resort().
        QCOMPARE(indicator.size(), clicks.size());
    }

    void selectionFollowsItsLine() {
        LineTreeModel model;
        model.setRecords(records({"300", "NA", "20"}));
        // A persistent index, since a plain one would go on naming row 0 after the sort. The model
        // has to move it along with its line.
        const QPersistentModelIndex focused = model.index(0, 1); // "a", 300 ms
        model.resort();
        // 20, 300, then the unmeasured line, so "a" goes from row 0 to row 1.
        QCOMPARE(names(model), u"cab"_s);
        QCOMPARE(focused.row(), 1);
        QCOMPARE(focused.data().toString(), u"300"_s);
        QCOMPARE(model.rowOfLine(model.lineId(1)), 1);
        // The feeder's snapshot follows the tree order.
        const ProbeTargetsPtr targets = model.probeTargets();
        QCOMPARE(targets->generation, model.generation());
        QCOMPARE(targets->lines.size(), 3);
        // The address of "c", which the sort brought to the top.
        QCOMPARE(targets->lines.at(0).ip, u"10.0.0.3"_s);
        QCOMPARE(targets->lines.at(0).id, model.lineId(0));
    }

    void colourBands_data() {
        QTest::addColumn<QString>("delay");
        QTest::addColumn<QColor>("fill");
        // The upper limits belong to their band: 200 is still the first colour and 201 the second,
        // and likewise at 250 and 300.
        const QColor first(170, 255, 155), second(200, 255, 150), third(225, 255, 140),
            fourth(240, 255, 140), grey(164, 162, 165);
        QTest::newRow("unmeasured: no fill") << "NA" << QColor();
        QTest::newRow("0") << "0" << first;
        QTest::newRow("200") << "200" << first;
        QTest::newRow("201") << "201" << second;
        QTest::newRow("250") << "250" << second;
        QTest::newRow("251") << "251" << third;
        QTest::newRow("300") << "300" << third;
        QTest::newRow("301") << "301" << fourth;
        QTest::newRow("English failure") << "Unknown" << grey;
        QTest::newRow("Chinese failure") << u"禁ping"_s << grey;
        // Only "NA" counts as unmeasured. Text that is neither this, a failure text nor a number
        // lands in the first band.
        QTest::newRow("other text reads as 0") << "n/a" << first;
    }

    void colourBands() {
        QFETCH(QString, delay);
        QFETCH(QColor, fill);
        const OpenccTraditional converter;
        QVERIFY(converter.isValid());
        LineTreeModel model;
        // The grey band is decided by comparing the delay with these texts, so the model needs
        // them for the failure rows.
        model.setFailureTexts(probeFailureTexts(converter));
        model.setRecords(records({delay}));
        QCOMPARE(delayBandColor(delay, model.failureTexts()), fill);
        // Column 2 is the online rate: the fill chosen by the delay shows there as well.
        const QVariant background = model.index(0, 2).data(Qt::BackgroundRole);
        // An unmeasured line must give no background value at all, not a brush with an invalid
        // colour.
        QCOMPARE(background.isValid(), fill.isValid());
        if (fill.isValid())
            QCOMPARE(background.value<QBrush>().color(), fill);
    }

    void traditionalFailureTextIsGrey() {
        const OpenccTraditional converter;
        QVERIFY(converter.isValid());
        // Converted with the same converter that builds the failure texts, so the two spellings
        // must match.
        const QString traditional = converter.toTraditional(u"禁ping"_s);
        QCOMPARE(delayBand(traditional, probeFailureTexts(converter)), DelayBand::Failed);
    }

    void captions() {
        LineTreeModel model;
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), u"延时(ms)"_s);
        QSignalSpy changed(&model, &QAbstractItemModel::headerDataChanged);
        QVERIFY(model.setHeaderData(1, Qt::Horizontal, u"Delay(ms)"_s));
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), u"Delay(ms)"_s);
        QCOMPARE(changed.size(), 1);
        // The columns run from 0 to 2, so section 3 is refused, as is any vertical header.
        QVERIFY(!model.setHeaderData(3, Qt::Horizontal, u"x"_s));
        QVERIFY(!model.setHeaderData(0, Qt::Vertical, u"x"_s));
    }

    void probeResults() {
        LineTreeModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRecords(records({"NA", "NA"}));
        const quint64 generation = model.generation();
        const LineId a = model.lineId(0);

        // The last argument marks a failed probe. Each failure raises losttimes, even when the
        // text stays the same, so two of them give 2.
        QVERIFY(model.applyProbeResult(a, generation, u"Unknown"_s, true));
        QVERIFY(model.applyProbeResult(a, generation, u"Unknown"_s, true));
        QCOMPARE(model.record(0).losttimes, 2);
        // A later success replaces the text but does not lower the count.
        QVERIFY(model.applyProbeResult(a, generation, u"88"_s, false));
        QCOMPARE(model.record(0).delay, u"88"_s);
        QCOMPARE(model.record(0).losttimes, 2);

        // After a refill the old generation and the old ids are both gone.
        model.setRecords(records({"NA", "NA"}));
        QVERIFY(model.generation() != generation);
        // Three ways to be out of date: old id with old generation, old id with the current
        // generation, and an id one past the last line's. The second shows that a refill does not
        // give the new lines the old ids.
        QVERIFY(!model.applyProbeResult(a, generation, u"5"_s, false));
        QVERIFY(!model.applyProbeResult(a, model.generation(), u"5"_s, false));
        QVERIFY(!model.applyProbeResult(model.lineId(1) + 1, model.generation(), u"5"_s, false));
        QCOMPARE(model.record(0).delay, u"NA"_s);
        QCOMPARE(model.record(1).delay, u"NA"_s);

        model.clear();
        QCOMPARE(model.rowCount(), 0);
        // An empty model still hands out a snapshot object, one without lines, so the pointer can
        // be followed.
        QVERIFY(model.probeTargets()->lines.isEmpty());
    }
};

QTEST_MAIN(TestLineTreeModel)
#include "tst_line_tree_model.moc"
