#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace vantor::refserver {

// Whether a form field, query parameter or header of that name carries a secret: a password, a
// card pass, a token or key, or a value derived from the password (the check code, the catalogue
// token), which opens the account as well as the password does.
bool isSecretName(const QByteArray& name);

// `fields` ("a=1&Upassword=x") with the value of every secret field replaced by a mask; the
// other fields, their order and their encoding are kept byte for byte.
QByteArray maskSecretFields(const QByteArray& fields);

// A request body with its secrets masked: a JSON body by its keys, at any depth; anything else
// as form fields.
QByteArray maskSecretBody(const QByteArray& body);

// The headers with the value of every secret header (Authorization, Cookie, ...) masked.
QList<QPair<QByteArray, QByteArray>>
maskSecretHeaders(const QList<QPair<QByteArray, QByteArray>>& headers);

} // namespace vantor::refserver
