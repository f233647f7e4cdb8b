#pragma once

#include <QByteArray>

// Constants of the KeePass 2 database formats.
namespace KdbxFormat {
inline constexpr quint32 signature1 = 0x9AA2D903;
inline constexpr quint32 signature2 = 0xB54BFB67;
inline constexpr quint32 version31 = 0x00030001;
inline constexpr quint32 version40 = 0x00040000;

enum HeaderField : quint8 {
    endOfHeader = 0,
    cipherID = 2,
    compressionFlags = 3,
    masterSeed = 4,
    transformSeed = 5,
    transformRounds = 6,
    encryptionIV = 7,
    protectedStreamKey = 8,
    streamStartBytes = 9,
    innerRandomStreamID = 10,
    kdfParameters = 11,
};

enum InnerHeaderField : quint8 { innerEnd = 0, innerStreamID = 1, innerStreamKey = 2, innerBinary = 3 };
inline constexpr quint32 innerSalsa20 = 2;
inline constexpr quint32 innerChaCha20 = 3;

inline QByteArray uuid(const char *hex)
{
    return QByteArray::fromHex(hex);
}
inline const QByteArray aesCipher = uuid("31c1f2e6bf714350be5805216afc5aff");
inline const QByteArray chacha20Cipher = uuid("d6038a2b8b6f4cb5a524339a31dbb59a");
inline const QByteArray aesKdf = uuid("c9d9f39a628a4460bf740d08c18a4fea");
inline const QByteArray argon2dKdf = uuid("ef636ddf8c29444b91f7a9a403e30a0c");
inline const QByteArray argon2idKdf = uuid("9e298b1956db4773b23dfc3ec6f0a1e6");

// Bounds on what a hostile file may ask of the key derivation.
inline constexpr quint64 maxAesRounds = 200'000'000;
inline constexpr quint64 maxArgon2Memory = quint64(1) << 30;
inline constexpr quint64 maxArgon2Iterations = 10'000;
inline constexpr quint32 maxArgon2Parallelism = 64;
// The decompressed XML may be larger than the file, but not without bound.
inline constexpr qsizetype maxXmlSize = qsizetype(512) << 20;
} // namespace KdbxFormat
