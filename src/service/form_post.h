#pragma once

#include "support/text_codec.h"

#include <QList>
#include <QString>
#include <chrono>
#include <optional>

namespace vantor {

// Read time-outs of form posts: the longest silence of the server before the post gives up.
inline constexpr std::chrono::milliseconds formPostTimeout{2000};
inline constexpr std::chrono::milliseconds lineDetailsTimeout{4000};

struct FormField {
    QString name;
    QString value;
};
using Form = QList<FormField>;

// The body of a form: "name=value" lines joined with "&", the whole trimmed. Values are
// percent-encoded byte by byte from UTF-8 ("%" and two upper-case hex digits) for a space, any of
// *#%<>[] and "&", "=", "+" (so a value can never be cut into a second field), and every character
// outside printable ASCII; names and everything else are sent as they are.
QByteArray formBody(const Form& form);

// The percent-encoding of one value, as above.
QByteArray encodeFormValue(const QString& value);

// POST of a form with a fresh client: Accept "text/html, */*", user agent
// "Mozilla/3.0 (compatible; Indy Library)", no redirects, no cookies, the reply decoded with the
// ANSI code page. Nothing when the post failed (no connection, time-out, HTTP error status).
std::optional<QString> tryFormPost(const QString& url, const Form& form, const AnsiCodec& codec,
                                   std::chrono::milliseconds timeout = formPostTimeout);

// The same with every failure as the empty reply.
QString formPost(const QString& url, const Form& form, const AnsiCodec& codec,
                 std::chrono::milliseconds timeout = formPostTimeout);

} // namespace vantor
