#pragma once

#include <QByteArray>
#include <optional>

namespace vantor::aesgcm {

constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;

// AES-256-GCM with a fresh random nonce: nonce | ciphertext | tag. nullopt when the key has the
// wrong size or the library fails.
std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& plain,
                               const QByteArray& associated);
// The plain text of seal()'s output; nullopt when the blob is short, was altered, or was sealed
// under another key or associated data.
std::optional<QByteArray> open(const QByteArray& key, const QByteArray& blob,
                               const QByteArray& associated);

} // namespace vantor::aesgcm
