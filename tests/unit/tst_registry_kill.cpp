// Writers killed with SIGKILL while they write: every value whose write had returned is in the
// hive, the hive is a valid file, and writers sharing a hive do not lose each other's values.

#include "platform/linux/registry/file_registry.h"
#include "platform/linux/registry/reg_text.h"
#include "registry_kill_values.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <vector>

using namespace vantor;

namespace {

const auto cu = RegistryRoot::CurrentUser;

// The names a writer printed; a line cut off by the kill does not count.
QStringList printedNames(const QByteArray& output) {
    QStringList names = QString::fromUtf8(output).split(QLatin1Char('\n'));
    names.removeLast();
    return names;
}

} // namespace

class TestRegistryKill : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedWriters_data();
    void killedWriters();
};

void TestRegistryKill::killedWriters_data() {
    QTest::addColumn<int>("writers");
    QTest::newRow("one writer") << 1;
    QTest::newRow("two writers on one hive") << 2;
}

void TestRegistryKill::killedWriters() {
    QFETCH(int, writers);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList written;
    // Two rounds, so that the second runs on a hive the first was killed writing to.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::unique_ptr<QProcess>> children;
        std::vector<QByteArray> output(static_cast<size_t>(writers));
        for (int i = 0; i < writers; ++i) {
            auto child = std::make_unique<QProcess>();
            child->start(QStringLiteral(HELPER_PATH),
                         {dir.path(), QStringLiteral("r%1w%2-").arg(round).arg(i)});
            QVERIFY2(child->waitForStarted(), qPrintable(child->errorString()));
            children.push_back(std::move(child));
        }

        // About a second of writing, and in any case until each writer has finished a few.
        QElapsedTimer clock;
        clock.start();
        for (bool enough = false; !enough;) {
            QTest::qWait(20);
            enough = clock.elapsed() >= 1000;
            for (size_t i = 0; i < children.size(); ++i) {
                output[i] += children[i]->readAllStandardOutput();
                QVERIFY2(children[i]->state() == QProcess::Running,
                         children[i]->readAllStandardError().constData());
                enough = enough && output[i].count('\n') >= 3;
            }
            QVERIFY2(clock.elapsed() < 30000, "the writers wrote too little");
        }
        for (const auto& child : children)
            child->kill();
        for (size_t i = 0; i < children.size(); ++i) {
            QVERIFY(children[i]->waitForFinished(10000));
            QCOMPARE(children[i]->exitStatus(), QProcess::CrashExit);
            output[i] += children[i]->readAllStandardOutput();
            written += printedNames(output[i]);
        }

        // The file itself is whole: no line that a repair would have to drop.
        QFile hive(dir.filePath(QStringLiteral("HKEY_CURRENT_USER.reg")));
        QVERIFY(hive.open(QIODevice::ReadOnly));
        const RegParseResult parsed = parseRegText(hive.readAll(), cu);
        QCOMPARE(parsed.badLines, 0);
        for (const QString& name : std::as_const(written)) {
            const HiveValue* value = parsed.hive.findValue(killedWriterKey(), name);
            QVERIFY2(value && value->data == RegistryValue::string(killedWriterText(name)),
                     qPrintable(name + QStringLiteral(" was printed but is not in the hive")));
        }
    }

    FileRegistry store(dir.path());
    // A writer killed after a write returned but before it printed the name leaves one more.
    QVERIFY(store.valueNames(cu, killedWriterKey()).size() >= written.size());
    QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files).isEmpty());
    // A writer killed between creating and renaming its temporary file leaves it behind; the next
    // writer removes it.
    store.setValue(cu, killedWriterKey(), QStringLiteral("after"), RegistryValue::dword(1));
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral(".*.tmp-*")}, QDir::Files | QDir::Hidden),
             QStringList());
}

QTEST_GUILESS_MAIN(TestRegistryKill)
#include "tst_registry_kill.moc"
