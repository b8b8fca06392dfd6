// The browser cleanup on a real folder: the session ends first, then the *.txt cookie files go;
// other files, sub-folders and link targets stay.

#include "vpn/browser_cleanup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vantor;

namespace {
void touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("cookie");
}
} // namespace

class TestBrowserCleanup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cookieFilesGoOthersStay();
    void missingFolderIsNothingToClean();
};

void TestBrowserCleanup::cookieFilesGoOthersStay() {
    QTemporaryDir cookies;
    QTemporaryDir elsewhere;
    QDir dir(cookies.path());
    touch(dir.filePath("user@site[1].txt"));
    touch(dir.filePath("UPPER.TXT"));
    touch(dir.filePath(".hidden.txt"));
    touch(dir.filePath("index.dat"));
    touch(dir.filePath("notes.txt.bak"));
    QVERIFY(dir.mkdir("folder.txt"));
    touch(dir.filePath("folder.txt/inner.txt"));
    const QString target = QDir(elsewhere.path()).filePath("target.txt");
    touch(target);
    QVERIFY(QFile::link(target, dir.filePath("link.txt")));

    QStringList order;
    BrowserCleanup cleanup(
        cookies.path(),
        [&] {
            order << "session";
            QVERIFY(QFile::exists(dir.filePath("UPPER.TXT"))); // the session ends first
        },
        [&] { order << "cache"; });
    QCOMPARE(cleanup.cleanCookies(), 4);
    cleanup.cleanCache();
    QCOMPARE(order, (QStringList{"session", "cache"}));

    QStringList left = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    QCOMPARE(left, (QStringList{"folder.txt", "index.dat", "notes.txt.bak"}));
    QVERIFY(QFile::exists(dir.filePath("folder.txt/inner.txt")));
    QVERIFY(QFile::exists(target));
}

void TestBrowserCleanup::missingFolderIsNothingToClean() {
    int sessions = 0;
    BrowserCleanup cleanup(QStringLiteral("/nonexistent/vantor-cookies"), [&] { ++sessions; }, {});
    QCOMPARE(cleanup.cleanCookies(), 0);
    cleanup.cleanCache();
    QCOMPARE(sessions, 1);
}

QTEST_GUILESS_MAIN(TestBrowserCleanup)
#include "tst_browser_cleanup.moc"
