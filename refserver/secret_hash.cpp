#include "secret_hash.h"

#include <QList>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace vantor::refserver {

namespace {

constexpr int saltBytes = 16;
constexpr int hashBytes = 32;
constexpr int maxIterations = 10'000'000;
const QByteArray scheme = QByteArrayLiteral("pbkdf2-sha256");

QByteArray derive(const QString& secret, const QByteArray& salt, int iterations) {
    const QByteArray utf8 = secret.toUtf8();
    QByteArray out(hashBytes, '\0');
    const int done = PKCS5_PBKDF2_HMAC(utf8.constData(), static_cast<int>(utf8.size()),
                                       reinterpret_cast<const unsigned char*>(salt.constData()),
                                       static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                       hashBytes, reinterpret_cast<unsigned char*>(out.data()));
    if (done != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

} // namespace

QByteArray hashSecret(const QString& secret, int iterations) {
    QByteArray salt(saltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), saltBytes) != 1)
        throw std::runtime_error("no random bytes for a salt");
    return scheme + '$' + QByteArray::number(iterations) + '$' + salt.toHex() + '$' +
           derive(secret, salt, iterations).toHex();
}

bool verifySecret(const QString& secret, const QByteArray& stored) {
    const QList<QByteArray> parts = stored.split('$');
    if (parts.size() != 4 || parts[0] != scheme)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > maxIterations)
        return false;
    const QByteArray salt = QByteArray::fromHex(parts[2]);
    const QByteArray expected = QByteArray::fromHex(parts[3]);
    if (salt.isEmpty() || expected.size() != hashBytes)
        return false;
    const QByteArray actual = derive(secret, salt, iterations);
    return CRYPTO_memcmp(actual.constData(), expected.constData(), hashBytes) == 0;
}

} // namespace vantor::refserver
