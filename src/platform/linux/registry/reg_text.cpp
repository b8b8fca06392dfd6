/*
 * Converts one root's .reg text to a RegistryHive and back. Reading runs in stages: bytes become
 * physical lines, continued hex lines are joined, and a loop in parseRegText sorts them into
 * header, comment, section and value lines, applying each to the hive in file order. A line that
 * fails at any stage is counted and skipped, so one bad line never stops the parse. Value types
 * without a plain form travel as hex text beside any decoded data, which lets formatRegText write
 * them back without losing their type. Nothing is kept between calls.
 */
#include "platform/linux/registry/reg_text.h"

#include <QStringDecoder>
#include <cctype>

namespace vantor {

namespace {

// This header is accepted and also written; header4 is only accepted, so a REGEDIT4 file takes the
// version 5 header the next time its hive is formatted.
const QString header5 = QStringLiteral("Windows Registry Editor Version 5.00");
const QString header4 = QStringLiteral("REGEDIT4");
const QChar separator = QLatin1Char('\\');
const QChar quote = QLatin1Char('"');

// A physical line, or nothing when its bytes are not valid text.
using RawLine = std::optional<QString>;

// UTF-16 is decoded before splitting, because a 0x0A byte may be half of another character there.
// UTF-8 is split first: 0x0A never occurs inside a multi-byte sequence, and invalid bytes then
// cost only their own line. Empty lines stay in the list, since logicalLines derives line numbers
// from the index.
QList<RawLine> decodeLines(const QByteArray& bytes) {
    QList<RawLine> lines;
    if (bytes.startsWith("\xff\xfe")) {
        QStringDecoder decoder(QStringConverter::Utf16LE);
        const QString text = decoder.decode(bytes.mid(2));
        for (const QString& line : text.split(QLatin1Char('\n')))
            lines << RawLine(line);
        return lines;
    }
    const QByteArray body = bytes.startsWith("\xef\xbb\xbf") ? bytes.mid(3) : bytes;
    for (const QByteArray& line : body.split('\n')) {
        // A new decoder for each line keeps an error from carrying over to the next. Stateless
        // makes a sequence cut off at the line end an error instead of input to be continued.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder.decode(line);
        lines << (decoder.hasError() ? RawLine() : RawLine(text));
    }
    return lines;
}

// Tabs are the one control character a hand-edited line may hold.
bool isLineText(const QString& line) {
    // Works on a copy without tabs, because isStorableRegistryName refuses everything below 0x20.
    // A carriage return is refused as well, so the caller cuts it off first.
    return isStorableRegistryName(QString(line).remove(QLatin1Char('\t')));
}

// An empty text fails. Callers pass 8 as the limit, which keeps the number within the 32 bits
// toUInt can return.
bool isHex(const QString& digits, qsizetype maxSize) {
    if (digits.isEmpty() || digits.size() > maxSize)
        return false;
    for (const QChar c : digits) {
        // toLatin1 gives 0 for characters outside Latin-1, which is no hex digit; the 0x7f test
        // shuts out upper Latin-1 characters whatever the locale says of them.
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7f)
            return false;
    }
    return true;
}

// Reads a quoted text with \\ and \" escapes from `at`; moves `at` past the closing quote.
std::optional<QString> readQuoted(const QString& line, qsizetype& at) {
    // Only a doubled backslash or a backslash before a quote is an escape; any other pair, or a
    // missing closing quote, fails the whole text. `at` is meaningful only after success, when
    // parseValueLine uses it to find what follows.
    if (at >= line.size() || line.at(at) != quote)
        return std::nullopt;
    QString text;
    for (++at; at < line.size(); ++at) {
        QChar c = line.at(at);
        if (c == quote) {
            ++at;
            return text;
        }
        if (c == separator) {
            if (++at >= line.size())
                return std::nullopt;
            c = line.at(at);
            if (c != separator && c != quote)
                return std::nullopt;
        }
        text += c;
    }
    return std::nullopt;
}

QString quoted(const QString& text) {
    QString out = text;
    // Backslashes must be doubled before quotes are escaped; in the other order the backslash
    // added for a quote would be doubled too, and readQuoted would end the text early.
    out.replace(separator, QStringLiteral("\\\\"));
    out.replace(quote, QStringLiteral("\\\""));
    return quote + out + quote;
}

int hexDigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// A comma-separated list of one- or two-digit hex bytes; blanks and tabs anywhere are ignored.
std::optional<QByteArray> hexBytes(QStringView list) {
    // "1,a" gives the bytes 01 0a. An empty list is valid and gives no bytes, as in "hex:", while
    // an empty item fails, so "01,,02" and "01," are both refused.
    QByteArray bytes;
    bytes.reserve(list.size() / 3 + 1);
    int digits = 0;
    int value = 0;
    bool any = false;
    for (const QChar c : list) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t'))
            continue;
        any = true;
        if (c == QLatin1Char(',')) {
            if (digits == 0)
                return std::nullopt;
            bytes.append(static_cast<char>(value));
            digits = value = 0;
            continue;
        }
        const int digit = hexDigitValue(c);
        // The third digit of an item fails here, so value stays at or below 0xff when it is
        // appended.
        if (digit < 0 || ++digits > 2)
            return std::nullopt;
        value = value * 16 + digit;
    }
    if (!any)
        return bytes;
    // The list ended right after a comma.
    if (digits == 0)
        return std::nullopt;
    bytes.append(static_cast<char>(value));
    return bytes;
}

// Writes two lower-case digits per byte with no blanks or line breaks, so a long value becomes one
// long line that hexBytes reads back to the same bytes.
QString hexList(const QByteArray& bytes) {
    static const char16_t digits[] = u"0123456789abcdef";
    QString list;
    list.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            list += QLatin1Char(',');
        const auto byte = static_cast<uchar>(bytes.at(i));
        list += QChar(digits[byte >> 4]);
        list += QChar(digits[byte & 15]);
    }
    return list;
}

// UTF-16LE bytes to text, dropping one terminating NUL.
std::optional<QString> utf16Text(const QByteArray& bytes) {
    // An odd number of bytes cannot be UTF-16; parseHex then rejects the line.
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    QString text;
    for (qsizetype i = 0; i < bytes.size(); i += 2)
        text += QChar(static_cast<char16_t>(static_cast<uchar>(bytes.at(i)) |
                                            (static_cast<uchar>(bytes.at(i + 1)) << 8)));
    // Just one NUL goes: 41 00 00 00 gives "A", and a text that itself ends in NUL keeps it
    // because utf16Bytes adds another.
    if (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

// The inverse of utf16Text: low byte first, with the terminating NUL added, so "A" becomes 41 00
// 00 00.
QByteArray utf16Bytes(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text + QChar(0)) {
        bytes.append(static_cast<char>(c.unicode() & 0xff));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// What a value line asks for.
struct ValueLine {
    // Empty for the default value, written as @. Once a line has parsed, either remove is set, or
    // data, raw or both are filled.
    QString name;
    bool remove = false;
    std::optional<RegistryValue> data;
    QString raw; // for the types kept as written
};

// Expects a colon in `data`, which parseValueLine has checked. Fails on a malformed type or byte
// list and on odd-sized text. The kept raw form is rebuilt from the parsed bytes, so "HEX(7):41,
// 00" is stored as "hex(7):41,00".
std::optional<ValueLine> parseHex(ValueLine line, const QString& data) {
    const qsizetype colon = data.indexOf(QLatin1Char(':'));
    const QString kind = data.left(colon).toLower();
    int type = 3; // plain "hex:" is REG_BINARY
    if (kind != QLatin1String("hex")) {
        if (!kind.startsWith(QLatin1String("hex(")) || !kind.endsWith(QLatin1Char(')')))
            return std::nullopt;
        // Cuts the digits out of the brackets: "hex(7)" has 6 characters, so one is taken from
        // position 4. "hex()" leaves none and isHex refuses it.
        const QString digits = kind.mid(4, kind.size() - 5);
        if (!isHex(digits, 8))
            return std::nullopt;
        type = static_cast<int>(digits.toUInt(nullptr, 16));
    }
    const auto bytes = hexBytes(QStringView(data).mid(colon + 1));
    if (!bytes)
        return std::nullopt;
    // Type 2 is readable as a string too, but it also gets a raw form below, so writing the hive
    // does not turn it into type 1.
    if (type == 1 || type == 2) {
        const auto text = utf16Text(*bytes);
        if (!text)
            return std::nullopt;
        line.data = RegistryValue::string(*text);
    } else if (type == 4 && bytes->size() == 4) {
        // The bytes are little-endian, so the loop starts at the last: 0a 00 00 00 gives 10. A
        // type 4 value of another size gets no data and survives only as raw.
        std::uint32_t number = 0;
        for (int i = 3; i >= 0; --i)
            number = (number << 8) | static_cast<uchar>(bytes->at(i));
        line.data = RegistryValue::dword(number);
    }
    // REG_SZ and REG_DWORD are written back in their plain forms; every other type as it came.
    if (type != 1 && !(type == 4 && line.data))
        line.raw = kind + QLatin1Char(':') + hexList(*bytes);
    return line;
}

std::optional<ValueLine> parseValueLine(const QString& line) {
    ValueLine result;
    qsizetype at = 0;
    if (line.startsWith(QLatin1Char('@'))) {
        at = 1;
    } else {
        const auto name = readQuoted(line, at);
        if (!name)
            return std::nullopt;
        result.name = *name;
    }
    const QString rest = line.mid(at).trimmed();
    if (!rest.startsWith(QLatin1Char('=')))
        return std::nullopt;
    const QString data = rest.mid(1).trimmed();
    // An unquoted lone dash deletes the value; "-" in quotes is an ordinary string and is handled
    // below.
    if (data == QLatin1String("-")) {
        result.remove = true;
        return result;
    }
    if (data.startsWith(quote)) {
        qsizetype end = 0;
        const auto text = readQuoted(data, end);
        // Anything after the closing quote makes the line bad, even a comment.
        if (!text || end != data.size())
            return std::nullopt;
        result.data = RegistryValue::string(*text);
        return result;
    }
    if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QString digits = data.mid(6);
        if (!isHex(digits, 8))
            return std::nullopt;
        result.data = RegistryValue::dword(digits.toUInt(nullptr, 16));
        return result;
    }
    if (data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive) &&
        data.contains(QLatin1Char(':')))
        return parseHex(result, data);
    return std::nullopt;
}

// Where `text` ends once trailing white space is trimmed.
qsizetype trimmedEnd(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return end;
}

// Joins hex data continued over several lines (each but the last ending in a backslash): the
// line so far, trimmed and without its backslash, followed by the next line trimmed. The line
// grows in one buffer, and only its newly added end is looked at, so a value continued over many
// lines is joined in time linear in its length.
QList<std::pair<int, RawLine>> logicalLines(const QList<RawLine>& lines) {
    QList<std::pair<int, RawLine>> joined;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        RawLine line = lines.at(i);
        const int number = static_cast<int>(i + 1);
        if (line && line->contains(QLatin1String("=hex"), Qt::CaseInsensitive)) {
            QString& text = *line;
            bool continued = false;
            for (qsizetype end = trimmedEnd(text); end > 0 && text.at(end - 1) == separator &&
                                                   i + 1 < lines.size() && lines.at(i + 1);
                 end = trimmedEnd(text)) {
                if (!continued) {
                    text = text.trimmed(); // the first line loses its leading blanks too
                    continued = true;
                } else {
                    text.truncate(end);
                }
                text.chop(1);
                text += lines.at(++i)->trimmed();
            }
        }
        joined.append({number, line});
    }
    return joined;
}

} // namespace

QString registryRootName(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                              : QStringLiteral("HKEY_CURRENT_USER");
}

// Cannot fail as a whole: unreadable input gives a hive with few or no keys and a count of bad
// lines. Entries apply in order, so a later line for the same value replaces or deletes the
// earlier one.
RegParseResult parseRegText(const QByteArray& bytes, RegistryRoot root) {
    RegParseResult result;
    const QString rootName = registryRootName(root);
    std::optional<QString> key; // the section the value lines go to
    bool headerSeen = false;
    const auto bad = [&result](int number) {
        if (result.badLines++ == 0)
            result.firstBadLine = number;
    };
    for (const auto& [number, raw] : logicalLines(decodeLines(bytes))) {
        QString line = raw.value_or(QString());
        // A CRLF file leaves this character at the line end, and isLineText would count it as a
        // control character.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!raw || !isLineText(line)) {
            bad(number);
            continue;
        }
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // Only the first non-blank line is tested as the header. When it is something else it is
        // still parsed below, so a section on the first line of a headerless file is not lost.
        if (!headerSeen) {
            headerSeen = true;
            if (line != header5 && line != header4)
                bad(number); // no header: read on, but this file needs a repair
            else
                continue;
        }
        if (line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // The key stays unset after a bad section and after a deletion, so values cannot land
            // in the section before it.
            key.reset();
            QString inner = line.mid(1, line.size() - 2);
            const bool remove = inner.startsWith(QLatin1Char('-'));
            if (remove)
                inner.remove(0, 1);
            // For "HKEY_CURRENT_USER\Software\x" the cut is at 17 and the path is "Software\x". A
            // section naming only the root has an empty path, which addresses the root key;
            // deleting that one is refused as a bad line.
            const qsizetype cut = inner.indexOf(separator);
            const QString path = cut < 0 ? QString() : inner.mid(cut + 1);
            const QString named = cut < 0 ? inner : inner.left(cut);
            if (named.compare(rootName, Qt::CaseInsensitive) != 0 ||
                (remove && registryPathParts(path).isEmpty())) {
                bad(number);
                continue;
            }
            if (remove) {
                result.hive.deleteKey(path);
            } else {
                result.hive.createKey(path);
                key = path;
            }
            continue;
        }
        const auto value = parseValueLine(line);
        if (!value || !key) {
            bad(number);
            continue;
        }
        // The order matters: type 2 values have both raw and data and must take the raw branch.
        // The last branch may dereference data because a line with neither remove nor raw has it
        // set.
        if (value->remove)
            result.hive.deleteValue(*key, value->name);
        else if (!value->raw.isEmpty())
            result.hive.setRawValue(*key, value->name, value->raw, value->data);
        else
            result.hive.setValue(*key, value->name, *value->data);
    }
    return result;
}

// Each section follows a blank line. For values, raw wins over data, and without raw the data must
// be present.
QByteArray formatRegText(const RegistryHive& hive, RegistryRoot root) {
    const QString rootName = registryRootName(root);
    QString out = header5 + QLatin1Char('\n');
    for (const RegistryHive::Key* key : hive.keys()) {
        // The root's section is left out when it holds no values; nothing is lost, as a new hive
        // has its root key from the start.
        if (key->path.isEmpty() && key->values.isEmpty())
            continue;
        out += QLatin1String("\n[") + rootName;
        if (!key->path.isEmpty())
            out += separator + key->path;
        out += QLatin1String("]\n");
        for (const HiveValue& value : key->values) {
            out += value.name.isEmpty() ? QStringLiteral("@") : quoted(value.name);
            out += QLatin1Char('=');
            if (!value.raw.isEmpty())
                out += value.raw;
            else if (value.data->type == RegistryType::DWord)
                out += QStringLiteral("dword:%1").arg(value.data->number, 8, 16, QLatin1Char('0'));
            else if (isStorableRegistryName(value.data->text))
                out += quoted(value.data->text);
            else
                out += QLatin1String("hex(1):") + hexList(utf16Bytes(value.data->text));
            out += QLatin1Char('\n');
        }
    }
    return out.toUtf8();
}

} // namespace vantor
