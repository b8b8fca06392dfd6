#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

namespace vantor {

class AnsiCodec;
class PageSource;

struct ReplaceFlags {
    bool all = false;        // every occurrence instead of the first
    bool ignoreCase = false; // compare the old text case-insensitively
};

// A text value with the operations the program applies to reply, table and path texts.
//
// Operations that take `bool store` compute a text from the value and return it; when `store` is
// true that text also becomes the value. Character positions are 1-based, as in the texts the
// program exchanges with the service.
class strings {
public:
    strings() = default;
    explicit strings(const QString& text) : f_string(text) {}
    explicit strings(int number) : f_string(QString::number(number)) {}

    void setValue(const QString& text) { f_string = text; }
    const QString& value() const { return f_string; }

    // Splits by the split rule (splitPieces): every entry is cleared first, then filled from the
    // first; pieces beyond the array are dropped. The value is unchanged.
    void split5(const QString& separator, std::array<QString, 5>& pieces) const;
    void split10(const QString& separator, std::array<QString, 10>& pieces) const;
    void split20(const QString& separator, std::array<QString, 20>& pieces) const;
    QStringList splitList(const QString& separator) const; // every piece, at least one

    // An empty old text leaves the value as it is.
    QString replace(const QString& before, const QString& after, ReplaceFlags flags, bool store);

    // The page at `address`, the empty text on any failure; with store a failed fetch leaves an
    // empty value.
    QString pageFetch(const QString& address, bool store, PageSource& source);

    void backup() { f_backup = f_string; }
    void restore() { f_string = f_backup; }

    int length() const { return static_cast<int>(f_string.size()); }
    QString trimmed(bool store); // characters up to U+0020 removed at both ends
    QString lowerCase(bool store);
    QString upperCase(bool store);
    QString reversed(bool store); // by code point: surrogate pairs stay intact

    // From `start` (1-based; 0 or less counts back from just past the last character) at most
    // `count` characters.
    QString copy(int start, int count) const;
    QString left(int count) const;
    QString right(int count) const;
    // 1-based position of `text` at or after `offset` (from the start when offset <= 0); 0 when
    // absent or when `text` is empty.
    int position(const QString& text, int offset) const;
    bool startsWith(const QString& text) const { return f_string.startsWith(text); }
    bool endsWith(const QString& text) const { return f_string.endsWith(text); }
    bool equals(const QString& text, bool ignoreCase) const;
    QString firstChar(bool take); // "" for an empty value; take also removes it
    QString lastChar(bool take);
    // Removes `count` characters from `start` (1-based) and returns the value; a start outside
    // the value or a count <= 0 changes nothing.
    QString remove(int start, int count);

    QString prepend(const QString& text, bool store);
    QString append(const QString& text, bool store);
    QString quoted(const QString& quote, bool store);
    // The first of `endings` the value ends with (case-sensitively) is cut off; `newEnding` is
    // appended in every case.
    QString replaceEnding(const QStringList& endings, const QString& newEnding, bool store);
    QString repeated(int times, bool store);
    QString randomDigits(int pieces, bool store); // each piece one of "1".."10"

    void fromInteger(std::int64_t number) { f_string = QString::number(number); }
    // Optional sign and decimal digits, surrounding blanks allowed; 0 otherwise or when out of
    // range.
    int asInteger() const;
    std::int64_t asInt64() const;
    // ISO 8601 date or date-time ("T" or a blank between), '/' also accepted between the date
    // parts; a date alone is midnight local time. An invalid QDateTime when the value is neither.
    QDateTime asDate() const;
    QString nowFormatted(const QString& qtFormat, bool store);

    // Paths, files and the environment (strings_paths.cpp).
    QString windowsDirectory(bool store); // $windir, "" when unset
    // %NAME% (name matched case-insensitively when no exact match), ${NAME} and $NAME are
    // replaced by the variable's value in one pass; unknown names stay as written. A result over
    // 1024 characters is a failure and gives the value unchanged, else the result trimmed.
    QString expandEnvironment(bool store);
    QString executableFromCommandLine(bool store);
    bool isGuid() const; // 8-4-4-4-12 hex digits, with or without braces
    // Path parts; '/' and '\' both separate.
    QString fileName() const;  // after the last separator
    QString extension() const; // of the file name, from its last '.', dot included
    QString directory() const; // before the last separator; a root keeps its separator
    QString drive() const;     // "c:" or "\\server\share" (lower-cased, "file://" removed)
    QString shortPath() const; // the path itself when it exists; "" otherwise
    bool fileExists(const QString& name = QString()) const; // a file, not a directory

    // With store: value -> ANSI bytes -> Base64 decoded (invalid characters skipped) -> ANSI
    // text becomes the value. Without store nothing happens.
    void base64Decode(bool store, const AnsiCodec& codec);
    // The value becomes the bytes up to the first zero byte, decoded in the ANSI code page.
    void fromBytes(QByteArrayView bytes, const AnsiCodec& codec);
    // The value becomes the bytes up to the first zero byte as two lower-case hex digits each.
    void fromByteDigits(QByteArrayView bytes);
    // For development only: never pass secrets.
    static void debugTrace(const QString& text);

protected:
    QString keep(const QString& text, bool store);

    QString f_string;
    QString f_backup;
};

// Blanks and control characters (up to U+0020) removed at both ends.
QString trimControls(const QString& text);

} // namespace vantor
