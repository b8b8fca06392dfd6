#include "service/space_remover.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestSpaceRemover : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void removeSpaces_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("one space") << u" "_s << QString();
        QTest::newRow("spaces only") << u"       "_s << QString();
        QTest::newRow("odd run") << u"a   b"_s << u"ab"_s;
        QTest::newRow("even run") << u"a    b"_s << u"ab"_s;
        QTest::newRow("around") << u"  10.0.0.1 "_s << u"10.0.0.1"_s;
        QTest::newRow("tab kept") << u"a\t b"_s << u"a\tb"_s;
        QTest::newRow("line breaks kept") << u" a\r\n b \n"_s << u"a\r\nb\n"_s;
        QTest::newRow("no-break space kept") << u"a\u00a0 b"_s << u"a\u00a0b"_s;
        QTest::newRow("ideographic space kept") << u"名\u3000 称"_s << u"名\u3000称"_s;
    }

    void removeSpaces() {
        QFETCH(QString, text);
        QTEST(vantor::removeSpaces(text), "expected");
    }
};

QTEST_GUILESS_MAIN(TestSpaceRemover)
#include "tst_space_remover.moc"
