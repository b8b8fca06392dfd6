#include "support/settings.h"

#include "support/data_directory.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <iconv.h>

namespace vantor {

namespace {

// Reads one section of the file and collects the first problem found.
class SectionReader {
public:
    SectionReader(QSettings& ini, const QString& file, const QString& section, QString& error)
        : m_ini(ini), m_file(file), m_section(section), m_error(error) {}

    // The raw text of a key; QSettings hands a comma-separated value back as a list.
    std::optional<QString> raw(const QString& key) const {
        const QVariant v = m_ini.value(m_section + QLatin1Char('/') + key);
        if (!v.isValid())
            return std::nullopt;
        if (v.typeId() == QMetaType::QStringList)
            return v.toStringList().join(QLatin1Char(','));
        return v.toString().trimmed();
    }

    QString text(const QString& key, const QString& pattern, const QString& expected,
                 const std::optional<QString>& fallback = std::nullopt) {
        std::optional<QString> value = raw(key);
        if (!value) {
            if (fallback)
                return *fallback;
            fail(key, QStringLiteral("is missing"), expected);
            return {};
        }
        const QRegularExpression re(QStringLiteral("\\A(?:%1)\\z").arg(pattern));
        if (!re.match(*value).hasMatch())
            fail(key, QStringLiteral("is \"%1\"").arg(*value), expected);
        return *value;
    }

    int number(const QString& key, int min, int max) {
        const QString expected = QStringLiteral("a whole number from %1 to %2").arg(min).arg(max);
        const QString value = text(key, QStringLiteral("[0-9]+"), expected);
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!value.isEmpty() && (!ok || n < min || n > max))
            fail(key, QStringLiteral("is \"%1\"").arg(value), expected);
        return n;
    }

    QList<int> blockLengths(const QString& key) {
        const QString expected =
            QStringLiteral("comma-separated block lengths, each a whole number from 1 to 1000");
        const QString value =
            text(key, QStringLiteral("\\s*[0-9]+\\s*(,\\s*[0-9]+\\s*)*"), expected);
        QList<int> lengths;
        for (const QString& piece : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const int n = piece.trimmed().toInt();
            if (n < 1 || n > 1000)
                fail(key, QStringLiteral("is \"%1\"").arg(value), expected);
            lengths << n;
        }
        return lengths;
    }

    void fail(const QString& key, const QString& what, const QString& expected) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("%1: [%2] %3 %4; expected %5")
                          .arg(m_file, m_section, key, what, expected);
    }

private:
    QSettings& m_ini;
    QString m_file;
    QString m_section;
    QString& m_error;
};

const QString hostPattern = QStringLiteral("[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?");
const QString hostExpected = QStringLiteral("a host name or address without port");
const QString hexPattern = QStringLiteral("[0-9a-f]{32}");
const QString hexExpected = QStringLiteral("32 lower-case hexadecimal digits");

QString lettersExpected(int n) {
    return QStringLiteral("%1 lower-case letters a-z").arg(n);
}

QString lettersPattern(int n) {
    return QStringLiteral("[a-z]{%1}").arg(n);
}

bool codePageKnown(const QString& name) {
    iconv_t cd = iconv_open("UTF-16LE", name.toLatin1().constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

QString dataDir(const QString& configured, const QString& sub) {
    if (!configured.isEmpty())
        return QDir::cleanPath(QDir(configured).absolutePath());
    return vantorDataDirectory() + QLatin1Char('/') + sub;
}

void readHosts(SectionReader in, ServiceHosts& h) {
    h.check = in.text(QStringLiteral("check"), hostPattern, hostExpected);
    h.system = in.text(QStringLiteral("system"), hostPattern, hostExpected);
    h.account = in.text(QStringLiteral("account"), hostPattern, hostExpected);
    h.banner = in.text(QStringLiteral("banner"), hostPattern, hostExpected);
    h.bulletin = in.text(QStringLiteral("bulletin"), hostPattern, hostExpected);
}

void readProtocol(SectionReader in, ProtocolSettings& p) {
    p.saltA = in.text(QStringLiteral("salt_a"), lettersPattern(4), lettersExpected(4));
    p.saltB = in.text(QStringLiteral("salt_b"), lettersPattern(5), lettersExpected(5));
    p.saltC = in.text(QStringLiteral("salt_c"), lettersPattern(7), lettersExpected(7));
    p.saltD = in.text(QStringLiteral("salt_d"), lettersPattern(7), lettersExpected(7));
    p.codeDigits = in.text(QStringLiteral("code_digits"), QStringLiteral("[0-9]{3}"),
                           QStringLiteral("3 decimal digits"));
    p.tokenCut = in.number(QStringLiteral("token_cut"), 0, 32);
    p.addressPasses = in.blockLengths(QStringLiteral("address_passes"));
    p.credentialBase64Decodes = in.number(QStringLiteral("credential_base64_decodes"), 0, 16);
    p.credentialPasses = in.blockLengths(QStringLiteral("credential_passes"));
    p.credentialDropBefore = in.number(QStringLiteral("credential_drop_before"), 1,
                                       std::max<int>(1, p.credentialPasses.size()));
    p.credentialDropCount = in.number(QStringLiteral("credential_drop_count"), 0, 1000);
    p.ownAccountMarker =
        in.text(QStringLiteral("own_account_marker"), QStringLiteral("[a-z0-9]{32}"),
                QStringLiteral("32 characters a-z or 0-9"));
    p.credentialSeparator =
        in.text(QStringLiteral("credential_separator"), hexPattern, hexExpected);
    p.userSeparator = in.text(QStringLiteral("user_separator"), hexPattern, hexExpected);
    if (p.credentialSeparator.size() == 32 && p.userSeparator.size() == 32 &&
        (p.credentialSeparator.left(31) != p.userSeparator.left(31) ||
         p.credentialSeparator == p.userSeparator))
        in.fail(QStringLiteral("user_separator"), QStringLiteral("is \"%1\"").arg(p.userSeparator),
                QStringLiteral("32 lower-case hexadecimal digits that differ from "
                               "credential_separator in the last character only"));
    p.onlineLimitCode = in.text(QStringLiteral("online_limit_code"), hexPattern, hexExpected);
}

void readSystem(SectionReader in, SystemSettings& s) {
    s.ansiCodepage =
        in.text(QStringLiteral("ansi_codepage"), QStringLiteral("[A-Za-z0-9_.:-]+"),
                QStringLiteral("a code page name known to iconv"), QStringLiteral("GBK"));
    if (!s.ansiCodepage.isEmpty() && !codePageKnown(s.ansiCodepage))
        in.fail(QStringLiteral("ansi_codepage"),
                QStringLiteral("is \"%1\", which iconv does not know").arg(s.ansiCodepage),
                QStringLiteral("a code page name known to iconv, such as GBK"));
    const QString anyPath = QStringLiteral(".*");
    const QString pathExpected = QStringLiteral("a directory path or nothing");
    s.registryDir =
        dataDir(in.text(QStringLiteral("registry_dir"), anyPath, pathExpected, QString()),
                QStringLiteral("registry"));
    s.phonebookDir =
        dataDir(in.text(QStringLiteral("phonebook_dir"), anyPath, pathExpected, QString()),
                QStringLiteral("phonebook"));
    s.cookiesDir = dataDir(in.text(QStringLiteral("cookies_dir"), anyPath, pathExpected, QString()),
                           QStringLiteral("cookies"));
    s.dialup = in.text(QStringLiteral("dialup"), QStringLiteral("tunnel"),
                       QStringLiteral("the dial-up backend \"tunnel\""), QStringLiteral("tunnel"));
    s.netdSocket = in.text(QStringLiteral("netd_socket"), QStringLiteral("/\\S*"),
                           QStringLiteral("the absolute path of the network service's socket"),
                           QStringLiteral("/run/vantor/netd.sock"));
}

void readPages(SectionReader in, PageSettings& p) {
    p.cardPurchase = in.text(QStringLiteral("card_purchase"), QStringLiteral("https?://\\S+"),
                             QStringLiteral("an http or https address"));
}

} // namespace

SettingsResult loadSettingsFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return {std::nullopt,
                QStringLiteral("%1: settings file not found or not readable").arg(path)};

    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return {std::nullopt, QStringLiteral("%1: not a readable INI file").arg(path)};

    Settings s;
    s.file = info.absoluteFilePath();
    QString error;
    readHosts(SectionReader(ini, path, QStringLiteral("hosts"), error), s.hosts);
    readProtocol(SectionReader(ini, path, QStringLiteral("protocol"), error), s.protocol);
    readSystem(SectionReader(ini, path, QStringLiteral("system"), error), s.system);
    readPages(SectionReader(ini, path, QStringLiteral("pages"), error), s.pages);
    if (!error.isEmpty())
        return {std::nullopt, error};
    return {std::move(s), {}};
}

QString findSettingsFile(const QStringList& arguments) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == QLatin1String("--config") && i + 1 < arguments.size())
            return arguments.at(i + 1);
        if (a.startsWith(QLatin1String("--config=")))
            return a.mid(9);
    }
    const QString fromEnv = qEnvironmentVariable("VANTOR_CONFIG");
    if (!fromEnv.isEmpty())
        return fromEnv;

    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty())
        configHome = QDir::homePath() + QStringLiteral("/.config");
    const QStringList candidates = {configHome + QStringLiteral("/vantor/vantor.conf"),
                                    QStringLiteral(VANTOR_INSTALLED_CONFIG),
                                    QStringLiteral(VANTOR_SOURCE_CONFIG)};
    for (const QString& c : candidates)
        if (QFileInfo(c).isFile())
            return c;
    return {};
}

SettingsResult loadSettings(const QStringList& arguments) {
    const QString file = findSettingsFile(arguments);
    if (file.isEmpty())
        return {std::nullopt,
                QStringLiteral("no settings file found: give --config FILE or set VANTOR_CONFIG")};
    return loadSettingsFile(file);
}

} // namespace vantor
