#pragma once

#include "support/page_source.h"
#include "support/text_codec.h"

#include <chrono>

namespace vantor {

// Read time-out of a page fetch: the longest silence of the server before it gives up.
inline constexpr std::chrono::milliseconds pageFetchTimeout{30000};

// GET of a service page: a fresh HTTP client per call, user agent "zizezir_ozuze", redirects
// followed, the body decoded with the ANSI code page. Any failure, an HTTP error status
// included, gives the empty text. The event loop keeps running meanwhile.
QString pageFetch(const QString& url, const AnsiCodec& codec,
                  std::chrono::milliseconds timeout = pageFetchTimeout);

// The page fetch as the port the text helpers use.
class HttpPageSource : public PageSource {
public:
    explicit HttpPageSource(const AnsiCodec& codec) : m_codec(codec) {}
    QString fetchPage(const QString& url) override { return pageFetch(url, m_codec); }

private:
    const AnsiCodec& m_codec;
};

} // namespace vantor
