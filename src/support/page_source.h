#pragma once

#include <QString>

namespace vantor {

// Port: fetches a web page as text, the empty text on any failure. The service layer provides
// the real one; the text helpers take it as a parameter so they stay below that layer.
class PageSource {
public:
    virtual ~PageSource() = default;
    virtual QString fetchPage(const QString& url) = 0;
};

} // namespace vantor
