// Path, file and environment operations of the text value.
#include "support/strings.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <optional>

namespace vantor {

namespace {

// Counted in UTF-16 units of the expanded text; a result of exactly this length is still accepted.
constexpr qsizetype maxExpandedLength = 1024;

bool isSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// Runs i from size down to 1 and looks at i - 1, so an empty path never enters the loop. The -1
// for "none" lets fileName add one and start at 0.
qsizetype lastSeparator(const QString& path) {
    for (qsizetype i = path.size(); i > 0; --i) {
        if (isSeparator(path.at(i - 1)))
            return i - 1;
    }
    return -1;
}

bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// %NAME% follows the Windows habit of names that ignore case, so "%SystemRoot%" and
// "%systemroot%" both find SystemRoot; an exact match wins.
std::optional<QString> lookupAnyCase(const QProcessEnvironment& env, const QString& name) {
    // The exact lookup comes first because an environment may hold names that differ only in case;
    // the scan below takes whichever of those it meets first.
    if (env.contains(name))
        return env.value(name);
    const QStringList keys = env.keys();
    for (const QString& key : keys) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return env.value(key);
    }
    return std::nullopt;
}

// One pass over the text: substituted values are never scanned again.
QString expandOnce(const QString& text) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%')) {
            const qsizetype close = text.indexOf(QLatin1Char('%'), i + 1);
            // Rejects a missing closing sign (-1) and the empty name in "%%". Nothing is consumed
            // then, so the sign is copied as plain text further down.
            if (close > i + 1) {
                const QString name = text.mid(i + 1, close - i - 1);
                // For an unknown name only the opening sign is copied and scanning goes on right
                // behind it, so the closing sign can open the next name. With "no" unset,
                // "%no%HOME%" gives "%no" followed by the value of HOME.
                if (const auto found = lookupAnyCase(env, name)) {
                    out += *found;
                    i = close + 1;
                    continue;
                }
            }
        } else if (c == QLatin1Char('$') && i + 1 < text.size()) {
            if (text.at(i + 1) == QLatin1Char('{')) {
                const qsizetype close = text.indexOf(QLatin1Char('}'), i + 2);
                // "${}" and an unclosed "${" fail this test and stay as they are. Unlike the
                // percent form, both dollar forms need the exact case of the name.
                if (close > i + 2) {
                    const QString name = text.mid(i + 2, close - i - 2);
                    if (env.contains(name)) {
                        out += env.value(name);
                        i = close + 1;
                        continue;
                    }
                }
            } else {
                qsizetype end = i + 1;
                // Takes the longest run of name characters: "$HOME_DIR" looks up HOME_DIR and
                // never falls back to HOME, while "$HOME/x" stops at the slash.
                while (end < text.size() && isNameChar(text.at(end)))
                    ++end;
                const QString name = text.mid(i + 1, end - i - 1);
                if (!name.isEmpty() && env.contains(name)) {
                    out += env.value(name);
                    i = end;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

QString expanded(const QString& text) {
    const QString out = expandOnce(text);
    // A result over the limit is dropped as a whole, and the caller gets the input back unexpanded
    // and without trimControls.
    return out.size() > maxExpandedLength ? text : trimControls(out);
}

bool namesFile(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

QString strings::windowsDirectory(bool store) {
    return keep(qEnvironmentVariable("windir"), store);
}

QString strings::expandEnvironment(bool store) {
    return keep(expanded(f_string), store);
}

// Tries the cases from most to least specific. The whole line is tested as a file before any
// splitting, so an unquoted path with blanks is found in one piece; only when that fails do quotes
// or the first blank mark the end of the program.
QString strings::executableFromCommandLine(bool store) {
    static const QString rundll = QStringLiteral("rundll32.exe ");
    const QString line = trimControls(f_string).toLower();
    QString result;
    if (line.startsWith(rundll)) {
        result = rundll;
    } else if (namesFile(line)) {
        result = line;
    } else if (const QString whole = expanded(line); namesFile(whole)) {
        result = whole;
    } else if (line.startsWith(QLatin1Char('"'))) {
        const qsizetype close = line.indexOf(QLatin1Char('"'), 1);
        // For a line "c:\a b\x.exe" /s with its quotes, close is 13 and the 12 characters between
        // the quotes remain. Without a closing quote the rest of the line is taken.
        result = expanded(close < 0 ? line.mid(1) : line.mid(1, close - 1));
    } else {
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        result = expanded(blank < 0 ? line : line.left(blank));
    }
    return keep(result, store);
}

bool strings::isGuid() const {
    // Two alternatives make the braces come as a pair or not at all. Being static, the pattern is
    // built once and reused by later calls.
    static const QRegularExpression guid(
        QStringLiteral("^(\\{[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}\\}"
                       "|[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12})$"));
    return guid.match(f_string).hasMatch();
}

QString strings::fileName() const {
    // Without a separator this is mid(0), the whole text; a path that ends in a separator gives an
    // empty name.
    return f_string.mid(lastSeparator(f_string) + 1);
}

QString strings::extension() const {
    // Searching only the file name keeps a dot in a directory from counting: "a.b/c" has no
    // extension. The dot is part of the result, and the last one wins, so "x.tar.gz" gives ".gz".
    const QString name = fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

QString strings::directory() const {
    const qsizetype at = lastSeparator(f_string);
    if (at < 0)
        return QString();
    // "/name" and "c:\name" keep the root's separator; "dir/name" drops it.
    const bool root = at == 0 || (at == 2 && f_string.at(1) == QLatin1Char(':'));
    return f_string.left(root ? at + 1 : at);
}

QString strings::drive() const {
    QString path = f_string.toLower();
    if (path.startsWith(QLatin1String("file://")))
        path.remove(0, 7);
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter())
        return path.left(2);
    if (path.size() >= 2 && isSeparator(path.at(0)) && isSeparator(path.at(1))) {
        // UNC: "\\server\share" up to the separator after the share.
        qsizetype at = 2;
        int separators = 0;
        // Stops at the second separator after the leading pair. In "\\srv\share\x" they stand at 5
        // and 11, so left(11) gives "\\srv\share"; with fewer separators the whole path is
        // returned.
        while (at < path.size()) {
            if (isSeparator(path.at(at)) && ++separators == 2)
                break;
            ++at;
        }
        return path.left(at);
    }
    return QString();
}

QString strings::shortPath() const {
    // This system has no 8.3 aliases: an existing path is already its own short form.
    return !f_string.isEmpty() && QFileInfo::exists(f_string) ? f_string : QString();
}

bool strings::fileExists(const QString& name) const {
    // An empty name means the object's own text; a directory does not count as a file.
    return namesFile(name.isEmpty() ? f_string : name);
}

} // namespace vantor
