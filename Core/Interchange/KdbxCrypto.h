#pragma once

#include "Crypto/SecureBytes.h"
#include "Interchange/InterchangeError.h"

#include <QByteArray>
#include <QByteArrayView>

#include <expected>
#include <optional>

// The primitives of the KeePass database formats, over OpenSSL, libargon2 and zlib.
namespace KdbxCrypto {

QByteArray sha256(QByteArrayView data);
QByteArray sha512(QByteArrayView data);
QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);

// The 32 bytes a key file contributes: the XML key file formats 1.0 and 2.0, a 32-byte raw key,
// 64 hexadecimal digits, or else the SHA-256 of the whole file.
[[nodiscard]] std::expected<SecureBytes, InterchangeError> keyFileKey(QByteArrayView keyFile);

// SHA-256 over the hashes of the parts present: SHA-256(password) then the key file's key.
[[nodiscard]] SecureBytes compositeKey(const std::optional<QString> &password,
                                       const std::optional<SecureBytes> &keyFileKey);

// AES-KDF: the composite key encrypted rounds times with AES-256-ECB under seed, then hashed.
[[nodiscard]] std::expected<SecureBytes, InterchangeError> aesKdf(const SecureBytes &composite, QByteArrayView seed,
                                                                  quint64 rounds);

enum class Argon2Type { d, id };
struct Argon2Parameters
{
    Argon2Type type = Argon2Type::id;
    QByteArray salt;
    quint32 parallelism = 1;
    quint64 memoryBytes = 0;
    quint64 iterations = 0;
    quint32 version = 0x13;
};
[[nodiscard]] std::expected<SecureBytes, InterchangeError> argon2(const SecureBytes &composite,
                                                                  const Argon2Parameters &parameters);

// AES-256-CBC with PKCS#7 padding. A padding failure on decryption means the wrong key.
[[nodiscard]] std::expected<QByteArray, InterchangeError> aesCbc(bool encrypt, QByteArrayView key, QByteArrayView iv,
                                                                 QByteArrayView data);
// ChaCha20 (RFC 7539) with a 12-byte nonce and block counter 0; encryption and decryption are the same.
[[nodiscard]] std::expected<QByteArray, InterchangeError> chacha20(QByteArrayView key, QByteArrayView nonce,
                                                                   QByteArrayView data);

// gzip, bounded on the way in: more than maxOutput bytes counts as malformed.
[[nodiscard]] std::expected<QByteArray, InterchangeError> gunzip(QByteArrayView data, qsizetype maxOutput);
[[nodiscard]] std::expected<QByteArray, InterchangeError> gzip(QByteArrayView data);

// The key stream that hides protected values inside the XML, consumed across values in document order.
class InnerStream
{
public:
    enum class Kind { salsa20, chacha20 };
    // Salsa20: key SHA-256(streamKey) with KeePass's fixed nonce; ChaCha20: key and nonce from SHA-512(streamKey).
    InnerStream(Kind kind, QByteArrayView streamKey);
    ~InnerStream();
    InnerStream(const InnerStream &) = delete;
    InnerStream &operator=(const InnerStream &) = delete;

    // XORs data with the next bytes of the key stream.
    QByteArray apply(QByteArrayView data);

private:
    void nextBlock();
    Kind m_kind;
    quint32 m_state[16] {};
    unsigned char m_block[64] {};
    int m_used = 64;
};

} // namespace KdbxCrypto
