// Settings: the demo file loads, every bad or missing value is reported with file, key and what
// was expected, and the search order picks the right file.
#include "support/settings.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace vantor;

namespace {

QString demoText() {
    QFile f(qEnvironmentVariable("VANTOR_CONFIG"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("VANTOR_CONFIG does not name the demo settings");
    return QString::fromUtf8(f.readAll());
}

// The demo text with one key's line replaced (or removed when `line` is empty).
QString withLine(const QString& key, const QString& line) {
    QString text = demoText();
    const QRegularExpression re(QStringLiteral("^%1=.*$").arg(key),
                                QRegularExpression::MultilineOption);
    Q_ASSERT(re.match(text).hasMatch());
    return text.replace(re, line);
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QString& text) {
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text.toUtf8());
    return path;
}

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void demoFileLoads() {
        const SettingsResult r = loadSettingsFile(qEnvironmentVariable("VANTOR_CONFIG"));
        QVERIFY2(r.settings, qPrintable(r.error));
        const Settings& s = *r.settings;
        QCOMPARE(s.hosts.check, QStringLiteral("127.0.0.1"));
        QCOMPARE(s.protocol.saltA.size(), 4);
        QCOMPARE(s.protocol.addressPasses.size(), 3);
        QVERIFY(s.protocol.credentialDropBefore <= s.protocol.credentialPasses.size());
        QCOMPARE(s.protocol.credentialSeparator.left(31), s.protocol.userSeparator.left(31));
        QCOMPARE(s.system.ansiCodepage, QStringLiteral("GBK"));
        QCOMPARE(s.system.dialup, QStringLiteral("tunnel"));
        QVERIFY(s.system.registryDir.endsWith(QLatin1String("/vantor/registry")));
        QVERIFY(s.pages.cardPurchase.startsWith(QLatin1String("http")));
    }

    void badValueIsNamed_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("salt too short") << "salt_a"
                                        << "salt_a=abc"
                                        << "[protocol] salt_a is \"abc\"; expected 4 lower-case";
        QTest::newRow("salt upper case") << "salt_c"
                                         << "salt_c=Derivek"
                                         << "[protocol] salt_c";
        QTest::newRow("salt missing") << "salt_b"
                                      << ""
                                      << "[protocol] salt_b is missing; expected 5";
        QTest::newRow("code digits") << "code_digits"
                                     << "code_digits=52a"
                                     << "expected 3 decimal digits";
        QTest::newRow("token cut not a number") << "token_cut"
                                                << "token_cut=five"
                                                << "[protocol] token_cut";
        QTest::newRow("token cut too large") << "token_cut"
                                             << "token_cut=33"
                                             << "from 0 to 32";
        QTest::newRow("pass of zero") << "address_passes"
                                      << "address_passes=7,0,3"
                                      << "[protocol] address_passes";
        QTest::newRow("passes not a list") << "credential_passes"
                                           << "credential_passes=6 4"
                                           << "block lengths";
        QTest::newRow("drop index beyond passes") << "credential_drop_before"
                                                  << "credential_drop_before=4"
                                                  << "from 1 to 3";
        QTest::newRow("marker with symbol") << "own_account_marker"
                                            << "own_account_marker=btlyzb31tjb4xxg91upyv9n8qk8kfda!"
                                            << "32 characters a-z or 0-9";
        QTest::newRow("separator upper hex")
            << "credential_separator"
            << "credential_separator=06909E6405AEAB34C0A371114EAF6AE1"
            << "32 lower-case hexadecimal";
        QTest::newRow("separators differ early")
            << "user_separator"
            << "user_separator=16909e6405aeab34c0a371114eaf6ae2"
            << "differ from credential_separator in the last character only";
        QTest::newRow("separators equal") << "user_separator"
                                          << "user_separator=06909e6405aeab34c0a371114eaf6ae1"
                                          << "[protocol] user_separator";
        QTest::newRow("limit code short") << "online_limit_code"
                                          << "online_limit_code=6bc6"
                                          << "[protocol] online_limit_code";
        QTest::newRow("host with path") << "check"
                                        << "check=127.0.0.1/x"
                                        << "[hosts] check is \"127.0.0.1/x\"; expected a host name";
        QTest::newRow("host missing") << "bulletin"
                                      << ""
                                      << "[hosts] bulletin is missing";
        QTest::newRow("unknown code page")
            << "ansi_codepage"
            << "ansi_codepage=NOPE-42"
            << "[system] ansi_codepage is \"NOPE-42\", which iconv does not know";
        QTest::newRow("unknown dial-up") << "dialup"
                                         << "dialup=ras"
                                         << "[system] dialup";
        QTest::newRow("card page not http") << "card_purchase"
                                            << "card_purchase=file:///etc/passwd"
                                            << "[pages] card_purchase";
    }

    void badValueIsNamed() {
        QFETCH(QString, key);
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("vantor.conf"), withLine(key, line));
        const SettingsResult r = loadSettingsFile(path);
        QVERIFY(!r.settings);
        QVERIFY2(r.error.startsWith(path + QLatin1Char(':')), qPrintable(r.error));
        QVERIFY2(r.error.contains(expected), qPrintable(r.error));
    }

    void optionalSystemValuesHaveDefaults() {
        QTemporaryDir dir;
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        QString text = withLine(QStringLiteral("ansi_codepage"), QString());
        text.replace(
            QRegularExpression(QStringLiteral("^dialup=.*$"), QRegularExpression::MultilineOption),
            QString());
        text.replace(QStringLiteral("cookies_dir="), QStringLiteral("cookies_dir=/tmp/jar"));
        const SettingsResult r = loadSettingsFile(writeFile(dir, QStringLiteral("v.conf"), text));
        qunsetenv("XDG_DATA_HOME");
        QVERIFY2(r.settings, qPrintable(r.error));
        QCOMPARE(r.settings->system.ansiCodepage, QStringLiteral("GBK"));
        QCOMPARE(r.settings->system.dialup, QStringLiteral("tunnel"));
        QCOMPARE(r.settings->system.cookiesDir, QStringLiteral("/tmp/jar"));
        QCOMPARE(r.settings->system.phonebookDir,
                 dir.filePath(QStringLiteral("data/vantor/phonebook")));
    }

    void missingFileIsNamed() {
        const SettingsResult r = loadSettings({QStringLiteral("vantor"), QStringLiteral("--config"),
                                               QStringLiteral("/nonexistent/vantor.conf")});
        QVERIFY(!r.settings);
        QVERIFY2(r.error.contains(QLatin1String("/nonexistent/vantor.conf")), qPrintable(r.error));
    }

    void searchOrder() {
        QTemporaryDir dir;
        const QString fromArg = writeFile(dir, QStringLiteral("arg.conf"), demoText());
        const QString fromEnv = writeFile(dir, QStringLiteral("env.conf"), demoText());
        const QString fromXdg =
            writeFile(dir, QStringLiteral("xdg/vantor/vantor.conf"), demoText());
        const QByteArray savedConfig = qgetenv("VANTOR_CONFIG");
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("xdg")).toUtf8());
        qputenv("VANTOR_CONFIG", fromEnv.toUtf8());

        QCOMPARE(findSettingsFile({QStringLiteral("vantor"), QStringLiteral("--config"), fromArg}),
                 fromArg);
        QCOMPARE(
            findSettingsFile({QStringLiteral("vantor"), QStringLiteral("--config=") + fromArg}),
            fromArg);
        QCOMPARE(findSettingsFile({QStringLiteral("vantor")}), fromEnv);
        qunsetenv("VANTOR_CONFIG");
        QCOMPARE(findSettingsFile({QStringLiteral("vantor")}), fromXdg);
        QFile::remove(fromXdg);
        const QString fallback = findSettingsFile({QStringLiteral("vantor")});
        QVERIFY2(fallback.endsWith(QLatin1String("etc/vantor/vantor.conf")) ||
                     fallback.endsWith(QLatin1String("etc/vantor.conf")),
                 qPrintable(fallback));

        qunsetenv("XDG_CONFIG_HOME");
        qputenv("VANTOR_CONFIG", savedConfig);
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
