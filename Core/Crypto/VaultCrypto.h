#pragma once

#include "Crypto/KeyDerivation.h"
#include "Crypto/RandomSource.h"
#include "Crypto/SecureBytes.h"
#include "Models/Timestamp.h"
#include "Models/VaultBlob.h"
#include "Models/VaultPayload.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <expected>

struct CryptoError
{
    enum class Code {
        unsupportedVersion, // version carries the blob's formatVersion
        invalidFormat,
        wrongPassword,
        encodingFailed,
        derivationFailed, // key derivation failed; status carries the KDF status
        randomSourceFailed, // the secure random source failed; nothing was produced
    };
    Code code = Code::invalidFormat;
    qint64 version = 0;
    std::int32_t status = 0;

    static CryptoError unsupportedVersion(qint64 v) { return {Code::unsupportedVersion, v, 0}; }
    static CryptoError fromKDF(const KDFError &error);
    friend bool operator==(const CryptoError &, const CryptoError &) = default;
};

namespace VaultCrypto {
// Labels bound into the associated data of the two sealed boxes (and the HKDF info of the wrap key).
// Fixed forever: every device must derive the same keys from them.
inline constexpr char wrapAADPrefix[] = "Vellumor.wrap.v1"; // 16 bytes
inline constexpr char payloadAADPrefix[] = "Vellumor.payload.v1"; // 19 bytes
QByteArrayView wrapAADPrefixBytes();
QByteArrayView payloadAADPrefixBytes();

// An open vault: the key in wiped memory, the plaintext payload and the blob as last sealed.
struct UnlockedVault
{
    QUuid vaultID;
    SecureBytes vaultKey;
    VaultPayload payload;
    VaultBlob blob;

    // Seals payload under vaultKey with a fresh nonce; the rest of blob is copied unchanged. With entryTexts, the
    // entries it saw unchanged are not serialised again, and it is left holding this payload's.
    [[nodiscard]] std::expected<VaultBlob, CryptoError> seal(const RandomSource &random = RandomSource::system(),
                                                             EntryTextCache *entryTexts = nullptr) const;
};

[[nodiscard]] std::expected<UnlockedVault, CryptoError> create(const QString &password,
                                                               const QList<VaultEntry> &entries, const QString &device,
                                                               const RandomSource &random = RandomSource::system(),
                                                               Timestamp now = Timestamp::now());
[[nodiscard]] std::expected<UnlockedVault, CryptoError> unlock(const VaultBlob &blob, const QString &password);
[[nodiscard]] std::expected<VaultPayload, CryptoError> decryptPayload(const VaultBlob &blob,
                                                                      const SecureBytes &vaultKey);
[[nodiscard]] std::expected<VaultBlob, CryptoError> rewrap(const UnlockedVault &unlocked, const QString &newPassword,
                                                           const RandomSource &random = RandomSource::system());

// The payload text is padded, inside the encryption, to the smallest size class that holds it: 128 KiB, then
// steps of a quarter (rounded up to 4 KiB). Every vault of up to several hundred typical entries, sample vaults
// included, thus seals to the same length, and a larger one shows only its class. The padding is one more
// member of the payload object ("padding", a string of spaces), which every reader skips as an unknown key.
inline constexpr qsizetype smallestPaddedPayload = 128 * 1024;
// The padded length of a payload text of `length` bytes, padding member included.
[[nodiscard]] qsizetype paddedPayloadLength(qsizetype length);

// Bounds a blob must keep before it may replace a vault file or be unlocked: a count outside them is either
// too weak to trust or makes every unlock wait for minutes (each unlock waits for every vault's derivation).
inline constexpr qint64 minimumIterations = 100'000;
inline constexpr qint64 maximumIterations = 10'000'000;
inline constexpr qsizetype sealedBoxOverhead = 28; // nonce 12 + tag 16
inline constexpr qsizetype wrappedKeyLength = sealedBoxOverhead + 32;
// Version 1, a 32-byte salt, a wrapped key of exactly the length the cipher writes, a payload long enough to
// hold a box, and an iteration count within the bounds above. Checks the form only, nothing is decrypted.
[[nodiscard]] bool isWellFormed(const VaultBlob &blob);

// The blob's JSON form: compact, "/" escaped as "\/", upper-case UUID, padded Base64.
QByteArray encode(const VaultBlob &blob);
// The same into out, whose storage is reused: a caller that writes large vaults again and again spares the fresh
// pages of a new buffer each time.
void encode(const VaultBlob &blob, QByteArray &out);
[[nodiscard]] std::expected<VaultBlob, CryptoError> decode(QByteArrayView data);

// Associated data: the label followed by the 16 bytes of the identifier.
QByteArray wrapAssociatedData(const QUuid &vaultID);
QByteArray payloadAssociatedData(const QUuid &vaultID);
} // namespace VaultCrypto
