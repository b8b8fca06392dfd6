/*
 * Encrypts and authenticates byte arrays with OpenSSL's EVP interface. seal() writes nonce, cipher
 * text and tag into one buffer, and open() takes such a buffer apart by the same fixed sizes. Each
 * call uses its own cipher context, freed on every return path, and reports any failed step as
 * nullopt without telling which it was.
 */
#include "platform/linux/secrets/aes_gcm.h"

#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vantor::aesgcm {

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

unsigned char* bytes(QByteArray& a) {
    return reinterpret_cast<unsigned char*>(a.data());
}
const unsigned char* bytes(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// EVP takes lengths as int, so the limit of 2^30 bytes keeps the casts below in range, with room
// for nonce and tag.
bool sizesFit(const QByteArray& key, const QByteArray& text, const QByteArray& associated) {
    constexpr qsizetype Limit = 1 << 30;
    return key.size() == KeySize && text.size() < Limit && associated.size() < Limit;
}

} // namespace

std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& plain,
                               const QByteArray& associated) {
    if (!sizesFit(key, plain, associated))
        return std::nullopt;
    // Five bytes of text give 12 + 5 + 16 = 33 bytes: the cipher text starts at offset 12 and the
    // tag at 17. GCM does not pad, so text and cipher text are equally long.
    QByteArray out(NonceSize + plain.size() + TagSize, '\0');
    // Fills only the first 12 bytes of the output, the nonce. It must be new for each call,
    // because GCM loses its protection when a nonce repeats under the same key.
    if (RAND_bytes(bytes(out), NonceSize) != 1)
        return std::nullopt;
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int tail = 0;
    unsigned char* cipher = bytes(out) + NonceSize;
    // The order matters: cipher, nonce length, then key and nonce. Associated data goes in with a
    // null output before the text, and the tag exists only after the final step.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(out)) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(associated),
                          static_cast<int>(associated.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), cipher, &len, bytes(plain), static_cast<int>(plain.size())) ==
            1 &&
        EVP_EncryptFinal_ex(ctx.get(), cipher + len, &tail) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, cipher + plain.size()) == 1;
    if (!ok)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> open(const QByteArray& key, const QByteArray& blob,
                               const QByteArray& associated) {
    // The shortest valid blob is 12 + 16 = 28 bytes, the sealed form of an empty text. This check
    // also keeps cipherSize from going negative.
    if (!sizesFit(key, blob, associated) || blob.size() < NonceSize + TagSize)
        return std::nullopt;
    const qsizetype cipherSize = blob.size() - NonceSize - TagSize;
    QByteArray plain(cipherSize, '\0');
    QByteArray tag = blob.right(TagSize);
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int tail = 0;
    // The update writes decrypted bytes before they are authenticated. Only the final step
    // compares the tag, which must be set by then, so `plain` may be returned only if the whole
    // chain succeeds.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(blob)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(associated),
                          static_cast<int>(associated.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(blob) + NonceSize,
                          static_cast<int>(cipherSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &tail) == 1;
    if (!ok)
        return std::nullopt;
    return plain;
}

} // namespace vantor::aesgcm
