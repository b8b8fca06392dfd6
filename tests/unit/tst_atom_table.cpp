#include "support/atom_table.h"
#include "support/global_hotkey.h"

#include <QTest>

using vantor::AtomTable;

class TestAtomTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addingTheSameNameSharesOneAtom_data();
    void addingTheSameNameSharesOneAtom();
    void atomLivesUntilItsLastDelete();
    void freedAtomIsReused();
    void badNamesGetNoAtom_data();
    void badNamesGetNoAtom();
    void deletingAFreeAtomFails();
    void hotkeyNamesMapToVirtualKeys_data();
    void hotkeyNamesMapToVirtualKeys();
};

void TestAtomTable::addingTheSameNameSharesOneAtom_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("same text") << "MyHotKey"
                               << "MyHotKey" << true;
    QTest::newRow("other case") << "MyHotKey"
                                << "MYHOTKEY" << true;
    QTest::newRow("non-ASCII case") << "Ärger"
                                    << "äRGER" << true;
    QTest::newRow("other name") << "MyHotKey"
                                << "MyHotKey2" << false;
}

void TestAtomTable::addingTheSameNameSharesOneAtom() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    AtomTable table;
    const auto a = table.addAtom(first);
    const auto b = table.addAtom(second);
    QCOMPARE(a, AtomTable::FirstAtom);
    QCOMPARE(a == b, same);
    QCOMPARE(table.useCount(a), same ? 2 : 1);
    QCOMPARE(table.findAtom(second), b);
}

void TestAtomTable::atomLivesUntilItsLastDelete() {
    AtomTable table;
    const auto atom = table.addAtom(QStringLiteral("MyHotKey"));
    QCOMPARE(table.addAtom(QStringLiteral("myhotkey")), atom);
    QVERIFY(table.deleteAtom(atom));
    QCOMPARE(table.findAtom(QStringLiteral("MyHotKey")), atom);
    QVERIFY(table.deleteAtom(atom));
    QCOMPARE(table.findAtom(QStringLiteral("MyHotKey")), AtomTable::Atom(0));
    QCOMPARE(table.useCount(atom), 0);
}

void TestAtomTable::freedAtomIsReused() {
    AtomTable table;
    const auto a = table.addAtom(QStringLiteral("a"));
    const auto b = table.addAtom(QStringLiteral("b"));
    QCOMPARE(b, AtomTable::Atom(AtomTable::FirstAtom + 1));
    QVERIFY(table.deleteAtom(a));
    QCOMPARE(table.addAtom(QStringLiteral("c")), a);
    QCOMPARE(table.addAtom(QStringLiteral("d")), AtomTable::Atom(AtomTable::FirstAtom + 2));
}

void TestAtomTable::badNamesGetNoAtom_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("256 characters") << QString(256, QLatin1Char('x'));
}

void TestAtomTable::badNamesGetNoAtom() {
    QFETCH(QString, name);
    AtomTable table;
    QCOMPARE(table.addAtom(name), AtomTable::Atom(0));
    QCOMPARE(table.addAtom(QStringLiteral("next")), AtomTable::FirstAtom);
}

void TestAtomTable::deletingAFreeAtomFails() {
    AtomTable table;
    QVERIFY(!table.deleteAtom(AtomTable::FirstAtom));
    const auto atom = table.addAtom(QStringLiteral("x"));
    QVERIFY(table.deleteAtom(atom));
    QVERIFY(!table.deleteAtom(atom));
}

void TestAtomTable::hotkeyNamesMapToVirtualKeys_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("virtualKey");
    QTest::newRow("F6") << "F6" << 0x75;
    QTest::newRow("F10") << "F10" << 0x79;
    QTest::newRow("F12") << "F12" << 0x7B;
    QTest::newRow("HOME") << "HOME" << 0x24;
    QTest::newRow("END") << "END" << 0x23;
    QTest::newRow("F1 is not offered") << "F1" << 0;
    QTest::newRow("lower case") << "f6" << 0;
    QTest::newRow("typed text") << "Ctrl+F6" << 0;
    QTest::newRow("padded") << " F6" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestAtomTable::hotkeyNamesMapToVirtualKeys() {
    QFETCH(QString, name);
    QFETCH(int, virtualKey);
    QCOMPARE(int(vantor::hotkeyVirtualKey(name)), virtualKey);
    if (virtualKey)
        QCOMPARE(vantor::virtualKeyName(quint16(virtualKey)), name);
}

QTEST_GUILESS_MAIN(TestAtomTable)
#include "tst_atom_table.moc"
