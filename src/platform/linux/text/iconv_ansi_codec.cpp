#include "platform/linux/text/iconv_ansi_codec.h"

#include "platform/linux/text/codec_log.h"

#include <cerrno>
#include <iconv.h>

namespace vantor {

Q_LOGGING_CATEGORY(lcCodec, "vantor.codec")

namespace {

const iconv_t invalidHandle = reinterpret_cast<iconv_t>(-1);

// One conversion handle per call: iconv handles carry state and are not thread-safe.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (m_cd != invalidHandle)
            iconv_close(m_cd);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool ok() const { return m_cd != invalidHandle; }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Bytes of the input unit at `at`: one byte of the code page, or one UTF-16 character (a
// surrogate pair counting as one).
using UnitLength = size_t (*)(const char* at, size_t left);

size_t oneByte(const char*, size_t) {
    return 1;
}

size_t oneUtf16Character(const char* at, size_t left) {
    const auto high = static_cast<unsigned char>(at[1]);
    return left >= 4 && high >= 0xD8 && high <= 0xDB ? 4 : 2;
}

// Converts `in` step by step; an input unit that does not convert is replaced by `replacement`
// and skipped, so bad input never stops or crashes the conversion.
QByteArray convert(const IconvHandle& cd, QByteArrayView in, QByteArrayView replacement,
                   UnitLength unit) {
    QByteArray out;
    out.reserve(in.size() * 2 + 16);
    char buffer[4096];
    // iconv takes a non-const input pointer but does not write through it.
    char* src = const_cast<char*>(in.data());
    size_t left = static_cast<size_t>(in.size());
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof buffer;
        const size_t r = iconv(cd.get(), &src, &left, &dst, &room);
        out.append(buffer, dst - buffer);
        if (r != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ (invalid sequence) or EINVAL (incomplete sequence at the end).
        out.append(replacement);
        const size_t skip = std::min(left, unit(src, left));
        src += skip;
        left -= skip;
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr); // reset the shift state
    }
    char* dst = buffer;
    size_t room = sizeof buffer;
    iconv(cd.get(), nullptr, nullptr, &dst, &room); // flush
    out.append(buffer, dst - buffer);
    return out;
}

} // namespace

IconvAnsiCodec::IconvAnsiCodec(const QString& codePage) : m_codePage(codePage.toLatin1()) {
    m_valid = IconvHandle("UTF-16LE", m_codePage.constData()).ok();
    if (!m_valid)
        qCWarning(lcCodec) << "code page" << codePage << "is not known to iconv; using Latin-1";
}

QString IconvAnsiCodec::decode(QByteArrayView bytes) const {
    if (!m_valid)
        return QString::fromLatin1(bytes);
    const IconvHandle cd("UTF-16LE", m_codePage.constData());
    static const char16_t replacement = u'\uFFFD';
    const QByteArray utf16 =
        convert(cd, bytes, QByteArrayView(reinterpret_cast<const char*>(&replacement), 2), oneByte);
    return QString(reinterpret_cast<const QChar*>(utf16.constData()), utf16.size() / 2);
}

QByteArray IconvAnsiCodec::encode(QStringView text) const {
    if (!m_valid)
        return text.toLatin1();
    const IconvHandle cd(m_codePage.constData(), "UTF-16LE");
    const QByteArrayView utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return convert(cd, utf16, "?", oneUtf16Character);
}

} // namespace vantor
