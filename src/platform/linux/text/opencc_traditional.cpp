#include "platform/linux/text/opencc_traditional.h"

#include "platform/linux/text/codec_log.h"

#include <opencc/opencc.h>

namespace vantor {

namespace {
opencc_t handleOf(void* h) {
    return static_cast<opencc_t>(h);
}
bool isOpen(void* h) {
    return h && h != reinterpret_cast<void*>(-1);
}
} // namespace

OpenccTraditional::OpenccTraditional() = default;

OpenccTraditional::~OpenccTraditional() {
    if (isOpen(m_handle))
        opencc_close(handleOf(m_handle));
}

void* OpenccTraditional::handle() const {
    std::call_once(m_opened, [this] {
        m_handle = opencc_open("s2t.json");
        if (!isOpen(m_handle))
            qCWarning(lcCodec) << "OpenCC s2t is not available:" << opencc_error()
                               << "- Traditional texts stay Simplified";
    });
    return m_handle;
}

bool OpenccTraditional::isValid() const {
    return isOpen(handle());
}

QString OpenccTraditional::convert(const QString& text) const {
    const QByteArray utf8 = text.toUtf8();
    char* out =
        opencc_convert_utf8(handleOf(handle()), utf8.constData(), static_cast<size_t>(utf8.size()));
    if (!out)
        return text;
    QString result = QString::fromUtf8(out);
    opencc_convert_utf8_free(out);
    return result;
}

QString OpenccTraditional::toTraditional(const QString& simplified) const {
    if (!isValid() || simplified.isEmpty())
        return simplified;
    const QString whole = convert(simplified);
    if (whole.size() == simplified.size())
        return whole;

    QString result;
    result.reserve(simplified.size());
    for (qsizetype i = 0; i < simplified.size();) {
        const qsizetype n = simplified.at(i).isHighSurrogate() && i + 1 < simplified.size() ? 2 : 1;
        const QString one = simplified.mid(i, n);
        const QString converted = convert(one);
        result += converted.size() == n ? converted : one;
        i += n;
    }
    return result;
}

} // namespace vantor
