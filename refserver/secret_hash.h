#pragma once

#include <QByteArray>
#include <QString>

namespace vantor::refserver {

// Salted slow hashes of secrets (account passwords, catalogue tokens, card passwords), stored as
// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" with a fresh random 16-byte salt each time.
// The iteration count travels with the hash, so raising it later keeps old hashes verifiable.
QByteArray hashSecret(const QString& secret, int iterations);

// Whether the secret gives the stored hash; false for a malformed stored value.
bool verifySecret(const QString& secret, const QByteArray& stored);

} // namespace vantor::refserver
