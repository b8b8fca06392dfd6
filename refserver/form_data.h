#pragma once

#include <QHash>
#include <QString>
#include <string_view>

namespace vantor::refserver {

// Fields of a form body or a query string, by name. The first occurrence of a name wins.
using FormFields = QHash<QString, QString>;

// One percent-encoded value: "%" and two hex digits give that byte, the bytes are read as UTF-8.
// "+" stays "+": clients encode a real plus sign, so a bare one is taken literally rather than as
// a space. A "%" near the end, without two characters after it, is kept as it is; clients never
// send a "%" that starts no escape, so what follows one is always read as two hex digits.
QString percentDecode(std::string_view text);

// "name=value" pieces joined with "&". Empty pieces (the catalogue query's "&&viewuser=") are
// skipped; a piece without "=" is a name with an empty value.
FormFields parseForm(std::string_view text);

} // namespace vantor::refserver
