/*
 * Derives new texts, numbers and dates from the one string held in f_string. Operations with a
 * store argument build their result separately and hand it to keep, which decides whether it
 * replaces f_string, so a stored result is the input of the next call. firstChar, lastChar and
 * remove edit f_string directly instead. The number and date readers leave it untouched and report
 * unusable text as 0 or an invalid date.
 */
#include "support/strings.h"

#include "support/page_source.h"
#include "support/split.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>

namespace vantor {

namespace {

// N is deduced from the caller's array, so the count asked of splitPieces always matches the array
// and at(i) stays in range, however many pieces the text has.
template <std::size_t N>
void fillPieces(const QString& text, const QString& separator, std::array<QString, N>& pieces) {
    const QStringList parts = splitPieces(text, separator, static_cast<int>(N));
    for (std::size_t i = 0; i < N; ++i)
        pieces[i] = parts.at(static_cast<qsizetype>(i));
}

} // namespace

QString trimControls(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

// The text is returned in both cases; with store false the call leaves no trace in the object.
QString strings::keep(const QString& text, bool store) {
    if (store)
        f_string = text;
    return text;
}

void strings::split5(const QString& separator, std::array<QString, 5>& pieces) const {
    fillPieces(f_string, separator, pieces);
}

void strings::split10(const QString& separator, std::array<QString, 10>& pieces) const {
    fillPieces(f_string, separator, pieces);
}

void strings::split20(const QString& separator, std::array<QString, 20>& pieces) const {
    fillPieces(f_string, separator, pieces);
}

QStringList strings::splitList(const QString& separator) const {
    return splitAll(f_string, separator);
}

QString strings::replace(const QString& before, const QString& after, ReplaceFlags flags,
                         bool store) {
    QString text = f_string;
    // QString::replace with an empty search text would insert the new text around every character,
    // hence the guard.
    if (!before.isEmpty()) {
        const Qt::CaseSensitivity cs = flags.ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
        if (flags.all) {
            text.replace(before, after, cs);
        } else {
            const qsizetype at = text.indexOf(before, 0, cs);
            if (at >= 0)
                text.replace(at, before.size(), after);
        }
    }
    return keep(text, store);
}

QString strings::pageFetch(const QString& address, bool store, PageSource& source) {
    return keep(source.fetchPage(address), store);
}

QString strings::trimmed(bool store) {
    return keep(trimControls(f_string), store);
}

QString strings::lowerCase(bool store) {
    return keep(f_string.toLower(), store);
}

QString strings::upperCase(bool store) {
    return keep(f_string.toUpper(), store);
}

QString strings::reversed(bool store) {
    QString text;
    text.reserve(f_string.size());
    for (qsizetype i = f_string.size(); i > 0;) {
        --i;
        // Walking backwards meets the low half of a pair first, so both halves are copied together
        // in their original order and the index moves one extra step. A surrogate without its
        // partner is copied alone.
        if (i > 0 && f_string.at(i).isLowSurrogate() && f_string.at(i - 1).isHighSurrogate()) {
            text += f_string.mid(i - 1, 2);
            --i;
        } else {
            text += f_string.at(i);
        }
    }
    return keep(text, store);
}

QString strings::copy(int start, int count) const {
    const qsizetype size = f_string.size();
    // For "abcd", start -1 gives 4 + 1 - 1 = 4 and so "d", while start 0 gives 5, just past the
    // end, and an empty text. A start of -10 gives -5, which is raised to 1 below without
    // shortening count.
    qsizetype from = start > 0 ? start : size + 1 + start;
    if (count <= 0 || from > size)
        return QString();
    from = std::max<qsizetype>(from, 1);
    return f_string.mid(from - 1, count);
}

QString strings::left(int count) const {
    // QString::left returns the whole string for a negative count, so that case is caught here;
    // right does the same.
    return count <= 0 ? QString() : f_string.left(count);
}

QString strings::right(int count) const {
    return count <= 0 ? QString() : f_string.right(count);
}

int strings::position(const QString& text, int offset) const {
    if (text.isEmpty())
        return 0;
    // Converts the 1-based offset to Qt's 0-based index. On the way back, adding 1 turns indexOf's
    // -1 for "not found" into 0.
    const qsizetype from = offset > 0 ? offset - 1 : 0;
    if (from >= f_string.size())
        return 0;
    return static_cast<int>(f_string.indexOf(text, from) + 1);
}

bool strings::equals(const QString& text, bool ignoreCase) const {
    return f_string.compare(text, ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

// Takes one UTF-16 unit, not a code point: a character outside the basic plane is split, unlike in
// reversed. lastChar behaves the same way.
QString strings::firstChar(bool take) {
    if (f_string.isEmpty())
        return QString();
    const QString c = f_string.left(1);
    if (take)
        f_string.remove(0, 1);
    return c;
}

QString strings::lastChar(bool take) {
    if (f_string.isEmpty())
        return QString();
    const QString c = f_string.right(1);
    if (take)
        f_string.chop(1);
    return c;
}

QString strings::remove(int start, int count) {
    // A count that runs past the end removes just what is there: start 3, count 9 on "abcd" leaves
    // "ab".
    if (start >= 1 && start <= f_string.size() && count > 0)
        f_string.remove(start - 1, count);
    return f_string;
}

QString strings::prepend(const QString& text, bool store) {
    return keep(text + f_string, store);
}

QString strings::append(const QString& text, bool store) {
    return keep(f_string + text, store);
}

QString strings::quoted(const QString& quote, bool store) {
    return keep(quote + f_string + quote, store);
}

QString strings::replaceEnding(const QStringList& endings, const QString& newEnding, bool store) {
    QString text = f_string;
    // List order decides, not length. With ".gz" before ".tar.gz", "a.tar.gz" loses just ".gz", so
    // longer endings must come first.
    for (const QString& ending : endings) {
        if (!ending.isEmpty() && text.endsWith(ending)) {
            text.chop(ending.size());
            break;
        }
    }
    return keep(text + newEnding, store);
}

QString strings::repeated(int times, bool store) {
    return keep(times > 0 ? f_string.repeated(times) : QString(), store);
}

QString strings::randomDigits(int pieces, bool store) {
    QString text;
    // The upper bound of bounded is exclusive, so 10 is the largest piece and adds two digits:
    // three pieces give a text of 3 to 6 characters.
    for (int i = 0; i < pieces; ++i)
        text += QString::number(QRandomGenerator::global()->bounded(1, 11));
    return keep(text, store);
}

int strings::asInteger() const {
    bool ok = false;
    // The fixed base 10 means "010" reads as 10 and "0x10" fails. The returned 0 does not tell a
    // failure from a real zero.
    const int number = trimControls(f_string).toInt(&ok, 10);
    return ok ? number : 0;
}

std::int64_t strings::asInt64() const {
    bool ok = false;
    const qlonglong number = trimControls(f_string).toLongLong(&ok, 10);
    return ok ? number : 0;
}

QDateTime strings::asDate() const {
    QString text = trimControls(f_string);
    static const QRegularExpression slashDate(QStringLiteral("^(\\d{4})/(\\d{1,2})/(\\d{1,2})"));
    const QRegularExpressionMatch m = slashDate.match(text);
    if (m.hasMatch()) {
        // Just the matched date is rewritten and any time after it is kept: "2024/3/5 08:00"
        // becomes "2024-03-05 08:00". The zero padding also puts the blank at index 10, where the
        // next step looks for it.
        text.replace(0, m.capturedLength(),
                     QStringLiteral("%1-%2-%3")
                         .arg(m.captured(1))
                         .arg(m.captured(2).toInt(), 2, 10, QLatin1Char('0'))
                         .arg(m.captured(3).toInt(), 2, 10, QLatin1Char('0')));
    }
    if (text.size() > 10 && text.at(10) == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Text that fails as a date-time gets a second try as a plain date. startOfDay yields the
    // first moment that exists on that day, which matters where a clock change skips midnight.
    if (!when.isValid()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (day.isValid())
            when = day.startOfDay();
    }
    return when;
}

QString strings::nowFormatted(const QString& qtFormat, bool store) {
    return keep(QDateTime::currentDateTime().toString(qtFormat), store);
}

} // namespace vantor
