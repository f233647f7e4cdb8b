#pragma once

#include "Crypto/RandomSource.h"
#include "Crypto/SecureBytes.h"

#include <QByteArray>

#include <optional>

// AES-256-GCM in the combined form: 12-byte nonce, ciphertext, 16-byte tag.
namespace AesGcm {
inline constexpr int keyLength = 32;
inline constexpr int nonceLength = 12;
inline constexpr int tagLength = 16;
inline constexpr int overhead = nonceLength + tagLength;

// A fresh random nonce for every call; nullopt when the random source or the cipher fails.
std::optional<QByteArray> seal(const SecureBytes &key, QByteArrayView plaintext, QByteArrayView associatedData,
                               const RandomSource &random);
// Nullopt when the box is too short or does not authenticate under key and associated data.
std::optional<SecureBytes> open(const SecureBytes &key, QByteArrayView box, QByteArrayView associatedData);
} // namespace AesGcm
