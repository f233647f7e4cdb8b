#pragma once

#include "Crypto/RandomSource.h"
#include "Crypto/SecureBytes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <expected>

struct KDFError
{
    enum class Code {
        derivationFailed, // the PBKDF2 primitive reported a failure; status carries its code
        randomSourceFailed // the secure random source could not deliver a salt
    };
    Code code = Code::derivationFailed;
    std::int32_t status = 0;
    friend bool operator==(const KDFError &, const KDFError &) = default;
};

namespace KeyDerivation {
inline constexpr std::uint32_t defaultIterations = 600'000;
inline constexpr int saltLength = 32;

[[nodiscard]] std::expected<QByteArray, KDFError> randomSalt(const RandomSource &random = RandomSource::system());

// PBKDF2-HMAC-SHA256 over the exact UTF-8 bytes of the password (no trimming, no normalisation).
[[nodiscard]] std::expected<SecureBytes, KDFError> pbkdf2SHA256(const QString &password, QByteArrayView salt,
                                                                std::uint32_t iterations, int keyLength);
[[nodiscard]] std::expected<SecureBytes, KDFError> pbkdf2SHA256(QByteArrayView passwordBytes, QByteArrayView salt,
                                                                std::uint32_t iterations, int keyLength);

// PBKDF2 to 32 bytes, then HKDF-SHA256 (empty salt, info = the wrap label) to the 32-byte key-wrap key.
[[nodiscard]] std::expected<SecureBytes, KDFError> keyWrapKey(const QString &password, QByteArrayView salt,
                                                              std::uint32_t iterations);

// HKDF-SHA256 (RFC 5869), extract and expand.
[[nodiscard]] std::expected<SecureBytes, KDFError> hkdfSHA256(QByteArrayView inputKey, QByteArrayView salt,
                                                              QByteArrayView info, int length);
} // namespace KeyDerivation
