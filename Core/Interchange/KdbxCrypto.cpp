/*
 * Supplies the cryptography and compression for KDBX databases on top of OpenSSL, libargon2 and
 * zlib. On the way to a key, keyFileKey and compositeKey condense the credentials, and aesKdf or
 * argon2 stretches the result. aesCbc and chacha20 process a whole payload at once, and gunzip and
 * gzip handle its compression. InnerStream covers single protected values and is the one part that
 * carries state from call to call: values must pass through it in the order in which they were
 * encrypted.
 */
#include "Interchange/KdbxCrypto.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <cstring>
#include <memory>

namespace KdbxCrypto {

namespace {
const unsigned char *bytes(QByteArrayView data)
{
    return reinterpret_cast<const unsigned char *>(data.data());
}

// An empty array stands for a failure in OpenSSL; a real digest is never empty.
QByteArray digest(const EVP_MD *md, QByteArrayView data)
{
    QByteArray out(EVP_MD_get_size(md), Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), std::size_t(data.size()), reinterpret_cast<unsigned char *>(out.data()), &length, md,
                   nullptr)
        != 1)
        return {};
    return out;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::expected<QByteArray, InterchangeError> runCipher(const EVP_CIPHER *cipher, bool encrypt, bool padding,
                                                      QByteArrayView key, QByteArrayView iv, QByteArrayView data)
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context || EVP_CipherInit_ex(context.get(), cipher, nullptr, bytes(key), bytes(iv), encrypt ? 1 : 0) != 1)
        return std::unexpected(InterchangeError::cryptoFailed);
    EVP_CIPHER_CTX_set_padding(context.get(), padding ? 1 : 0);
    // CBC padding adds 1 to 16 bytes, so 32 bytes in become 48 out; the 32 spare bytes cover that,
    // and truncate() cuts the rest.
    QByteArray out(data.size() + 32, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    auto *target = reinterpret_cast<unsigned char *>(out.data());
    if (EVP_CipherUpdate(context.get(), target, &written, bytes(data), int(data.size())) != 1)
        return std::unexpected(InterchangeError::cryptoFailed);
    // When decrypting with padding, the last block is held back until here and its padding
    // checked. A wrong key nearly always breaks the padding, hence wrongKey, but garbage can pass
    // by chance.
    if (EVP_CipherFinal_ex(context.get(), target + written, &finalWritten) != 1)
        return std::unexpected(encrypt ? InterchangeError::cryptoFailed : InterchangeError::wrongKey);
    out.truncate(written + finalWritten);
    return out;
}

// count must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
quint32 rotl(quint32 value, int count)
{
    return (value << count) | (value >> (32 - count));
}

// Reads little-endian byte by byte, so neither the host's byte order nor alignment matters: 01 02
// 00 00 gives 0x0201.
quint32 load32(const unsigned char *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

std::optional<QByteArray> fromHex(QByteArrayView text)
{
    static const QRegularExpression hexOnly(QStringLiteral("^[0-9A-Fa-f]*$"));
    const QString string = QString::fromLatin1(text);
    // QByteArray::fromHex skips characters that are not hex digits instead of failing, so the text
    // is checked first.
    if (text.size() % 2 != 0 || !hexOnly.match(string).hasMatch())
        return std::nullopt;
    return QByteArray::fromHex(text.toByteArray());
}

// The <Data> of an XML key file, or nothing when the file is not one.
std::optional<std::expected<SecureBytes, InterchangeError>> xmlKeyFileKey(QByteArrayView keyFile)
{
    QXmlStreamReader xml(keyFile.toByteArray());
    QString version;
    QString data;
    QString hash;
    bool sawKeyFile = false;
    // Names of the open elements from the root down. Comparing the whole path ignores a Data or
    // Version element that sits elsewhere.
    QStringList path;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            path.append(xml.name().toString());
            if (path == QStringList {QStringLiteral("KeyFile")})
                sawKeyFile = true;
            if (path == QStringList {QStringLiteral("KeyFile"), QStringLiteral("Meta"), QStringLiteral("Version")})
                version = xml.readElementText(), path.removeLast();
            else if (path == QStringList {QStringLiteral("KeyFile"), QStringLiteral("Key"), QStringLiteral("Data")}) {
                // The attribute has to be read before readElementText(), which moves the reader to
                // the end tag. That also means the EndElement branch never sees this element, so
                // the path is shortened by hand, as for Version above.
                hash = xml.attributes().value(QStringLiteral("Hash")).toString();
                data = xml.readElementText();
                path.removeLast();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (!path.isEmpty())
                path.removeLast();
        }
    }
    // The two layers of the result differ: nullopt means "not an XML key file", and the caller
    // goes on to treat the bytes as a raw key. An error inside the optional means it is one but
    // cannot be used, and that ends the attempt.
    if (xml.hasError() || !sawKeyFile)
        return std::nullopt;
    if (version.startsWith(QLatin1String("1."))) {
        // Version 1 files hold the key in Base64. The abort option rejects stray characters, which
        // would otherwise be skipped and yield a different key.
        const auto decoded
            = QByteArray::fromBase64Encoding(data.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != 32)
            return std::unexpected(InterchangeError::malformed);
        return SecureBytes(decoded.decoded);
    }
    if (version.startsWith(QLatin1String("2."))) {
        // Version 2 files hold hex digits that may be grouped with spaces and line breaks, so all
        // white space goes before decoding.
        QString digits = data;
        digits.remove(QRegularExpression(QStringLiteral("\\s")));
        const auto decoded = fromHex(digits.toLatin1());
        if (!decoded || decoded->size() != 32)
            return std::unexpected(InterchangeError::malformed);
        // The optional hash catches a mistyped printed key.
        if (!hash.isEmpty() && sha256(*decoded).left(4).toHex().compare(hash.toLatin1(), Qt::CaseInsensitive) != 0)
            return std::unexpected(InterchangeError::malformed);
        return SecureBytes(*decoded);
    }
    return std::unexpected(InterchangeError::unsupportedVersion);
}
} // namespace

QByteArray sha256(QByteArrayView data)
{
    return digest(EVP_sha256(), data);
}

QByteArray sha512(QByteArrayView data)
{
    return digest(EVP_sha512(), data);
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data)
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), bytes(data), std::size_t(data.size()),
         reinterpret_cast<unsigned char *>(out.data()), &length);
    return out;
}

std::expected<SecureBytes, InterchangeError> keyFileKey(QByteArrayView keyFile)
{
    // Trimming serves this test only; the size checks below count every byte. A file of 64 hex
    // digits is decoded to 32 bytes, but with a line break at its end it has 65 bytes and is
    // hashed instead.
    if (keyFile.trimmed().startsWith("<")) {
        if (auto key = xmlKeyFileKey(keyFile))
            return *key;
    }
    if (keyFile.size() == 32)
        return SecureBytes(keyFile);
    if (keyFile.size() == 64) {
        if (auto decoded = fromHex(keyFile))
            return SecureBytes(*decoded);
    }
    return SecureBytes(sha256(keyFile));
}

// The result is SHA-256 over the password's SHA-256 followed by the key file's key, and the order
// matters. An absent password is not the same as an empty one: the empty one still adds its
// 32-byte hash, the absent one adds nothing.
SecureBytes compositeKey(const std::optional<QString> &password, const std::optional<SecureBytes> &keyFileKey)
{
    QByteArray parts;
    if (password) {
        QByteArray utf8 = password->toUtf8();
        parts += sha256(utf8);
        // The plain password bytes are wiped as soon as they are hashed, and the joined parts
        // below once the composite exists.
        wipeMemory(utf8.data(), std::size_t(utf8.size()));
    }
    if (keyFileKey)
        parts += keyFileKey->view();
    SecureBytes composite(sha256(parts));
    wipeMemory(parts.data(), std::size_t(parts.size()));
    return composite;
}

// The seed is the AES key and the composite is the data. Its 32 bytes are two blocks, which ECB
// encrypts independently, in place, once per round; a final SHA-256 gives the key. With zero
// rounds the result is just the hash of the composite.
std::expected<SecureBytes, InterchangeError> aesKdf(const SecureBytes &composite, QByteArrayView seed, quint64 rounds)
{
    if (seed.size() != 32 || composite.size() != 32)
        return std::unexpected(InterchangeError::unsupportedKdf);
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, bytes(seed), nullptr) != 1)
        return std::unexpected(InterchangeError::cryptoFailed);
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    SecureBytes block(composite.view());
    int written = 0;
    for (quint64 round = 0; round < rounds; ++round) {
        if (EVP_EncryptUpdate(context.get(), block.data(), &written, block.data(), 32) != 1)
            return std::unexpected(InterchangeError::cryptoFailed);
    }
    return SecureBytes(sha256(block.view()));
}

std::expected<SecureBytes, InterchangeError> argon2(const SecureBytes &composite, const Argon2Parameters &parameters)
{
    // Argon2 takes 32-bit values and memory in KiB. Checking before the casts keeps a huge value
    // from wrapping: 4294967297 iterations would turn into 1. A memory size of 67108864 bytes
    // becomes 65536 KiB.
    if (parameters.memoryBytes / 1024 > 0xFFFFFFFFull || parameters.iterations > 0xFFFFFFFFull)
        return std::unexpected(InterchangeError::unsupportedKdf);
    SecureBytes out(32);
    argon2_context context {};
    context.out = out.data();
    context.outlen = 32;
    // The C interface wants mutable pointers. The flags stay zero from the initialisation above,
    // so the library is not asked to clear the password buffer.
    context.pwd = const_cast<uint8_t *>(composite.data());
    context.pwdlen = uint32_t(composite.size());
    context.salt = reinterpret_cast<uint8_t *>(const_cast<char *>(parameters.salt.data()));
    context.saltlen = uint32_t(parameters.salt.size());
    context.t_cost = uint32_t(parameters.iterations);
    context.m_cost = uint32_t(parameters.memoryBytes / 1024);
    context.lanes = parameters.parallelism;
    context.threads = parameters.parallelism;
    context.version = parameters.version;
    const int result = argon2_ctx(&context, parameters.type == Argon2Type::d ? Argon2_d : Argon2_id);
    // Running out of memory concerns this machine; the other failures are put down to the
    // parameters.
    if (result != ARGON2_OK)
        return std::unexpected(result == ARGON2_MEMORY_ALLOCATION_ERROR ? InterchangeError::cryptoFailed
                                                                        : InterchangeError::unsupportedKdf);
    return out;
}

std::expected<QByteArray, InterchangeError> aesCbc(bool encrypt, QByteArrayView key, QByteArrayView iv,
                                                   QByteArrayView data)
{
    if (key.size() != 32 || iv.size() != 16)
        return std::unexpected(InterchangeError::malformed);
    // Padding always adds at least one byte, so even empty plaintext encrypts to 16 bytes.
    // Ciphertext that is empty or not made of whole blocks must be damaged. Encryption accepts any
    // length.
    if (!encrypt && (data.isEmpty() || data.size() % 16 != 0))
        return std::unexpected(InterchangeError::malformed);
    return runCipher(EVP_aes_256_cbc(), encrypt, true, key, iv, data);
}

std::expected<QByteArray, InterchangeError> chacha20(QByteArrayView key, QByteArrayView nonce, QByteArrayView data)
{
    if (key.size() != 32 || nonce.size() != 12)
        return std::unexpected(InterchangeError::malformed);
    // OpenSSL's 16-byte IV is the 32-bit little-endian block counter followed by the nonce.
    QByteArray iv(4, '\0');
    iv += nonce;
    // The cipher XORs a key stream, so the same call encrypts and decrypts. There is no padding to
    // check, and a wrong key gives garbage rather than an error.
    return runCipher(EVP_chacha20(), true, false, key, iv, data);
}

std::expected<QByteArray, InterchangeError> gunzip(QByteArrayView data, qsizetype maxOutput)
{
    z_stream stream {};
    // Adding 16 to the window bits makes zlib expect a gzip header and check the trailer's
    // checksum and length.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::unexpected(InterchangeError::cryptoFailed);
    QByteArray out;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    stream.next_in = const_cast<Bytef *>(bytes(data));
    stream.avail_in = uInt(data.size());
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
        stream.avail_out = uInt(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            return std::unexpected(InterchangeError::malformed);
        }
        out.append(chunk.constData(), chunk.size() - qsizetype(stream.avail_out));
        // The first test bounds what a small input can expand to; out exceeds the limit by at most
        // one 65536-byte chunk before it stops. The second finds truncated input: everything is
        // consumed, the chunk still has room, yet the stream has not ended. A full chunk is no
        // such sign, since more output may be waiting.
        if (out.size() > maxOutput || (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)) {
            inflateEnd(&stream);
            return std::unexpected(InterchangeError::malformed);
        }
    }
    inflateEnd(&stream);
    return out;
}

std::expected<QByteArray, InterchangeError> gzip(QByteArrayView data)
{
    z_stream stream {};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::unexpected(InterchangeError::cryptoFailed);
    // deflateBound() gives the worst-case size, so one deflate() call with Z_FINISH can complete;
    // any status but Z_STREAM_END is therefore a failure.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))) + 32, Qt::Uninitialized);
    stream.next_in = const_cast<Bytef *>(bytes(data));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::unexpected(InterchangeError::cryptoFailed);
    out.truncate(qsizetype(stream.total_out));
    return out;
}

InnerStream::InnerStream(Kind kind, QByteArrayView streamKey)
    : m_kind(kind)
{
    // Salsa20 puts its constants on the diagonal (words 0, 5, 10, 15), the key in words 1 to 4 and
    // 11 to 14, and the nonce in 6 and 7. Words 8 and 9 are the block counter. The nonce is fixed,
    // so the key stream depends on streamKey alone.
    if (kind == Kind::salsa20) {
        const QByteArray key = sha256(streamKey);
        const auto *k = bytes(key);
        static const unsigned char nonce[8] = {0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A};
        m_state[0] = 0x61707865;
        m_state[5] = 0x3320646e;
        m_state[10] = 0x79622d32;
        m_state[15] = 0x6b206574;
        for (int i = 0; i < 4; ++i) {
            m_state[1 + i] = load32(k + 4 * i);
            m_state[11 + i] = load32(k + 16 + 4 * i);
        }
        m_state[6] = load32(nonce);
        m_state[7] = load32(nonce + 4);
    } else {
        // The 64-byte hash supplies both secrets: bytes 0 to 31 are the key (words 4 to 11) and
        // bytes 32 to 43 the nonce (words 13 to 15). Word 12 is the block counter; the last 20
        // bytes are not used.
        QByteArray hash = sha512(streamKey);
        const auto *h = bytes(hash);
        m_state[0] = 0x61707865;
        m_state[1] = 0x3320646e;
        m_state[2] = 0x79622d32;
        m_state[3] = 0x6b206574;
        for (int i = 0; i < 8; ++i)
            m_state[4 + i] = load32(h + 4 * i);
        for (int i = 0; i < 3; ++i)
            m_state[13 + i] = load32(h + 32 + 4 * i);
        wipeMemory(hash.data(), std::size_t(hash.size()));
    }
}

InnerStream::~InnerStream()
{
    // The state contains the key itself and the block holds key stream, so both are cleared.
    wipeMemory(m_state, sizeof m_state);
    wipeMemory(m_block, sizeof m_block);
}

void InnerStream::nextBlock()
{
    quint32 x[16];
    // The rounds work on a copy, because the original state is added back afterwards and is needed
    // for the next block.
    std::memcpy(x, m_state, sizeof x);
    if (m_kind == Kind::salsa20) {
        auto quarter = [&x](int a, int b, int c, int d) {
            x[b] ^= rotl(x[a] + x[d], 7);
            x[c] ^= rotl(x[b] + x[a], 9);
            x[d] ^= rotl(x[c] + x[b], 13);
            x[a] ^= rotl(x[d] + x[c], 18);
        };
        // Each pass is two rounds, first over the columns and then over the rows, so ten passes
        // make the 20 rounds of Salsa20.
        for (int i = 0; i < 10; ++i) {
            quarter(0, 4, 8, 12);
            quarter(5, 9, 13, 1);
            quarter(10, 14, 2, 6);
            quarter(15, 3, 7, 11);
            quarter(0, 1, 2, 3);
            quarter(5, 6, 7, 4);
            quarter(10, 11, 8, 9);
            quarter(15, 12, 13, 14);
        }
    } else {
        auto quarter = [&x](int a, int b, int c, int d) {
            x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 16);
            x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 12);
            x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 8);
            x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 7);
        };
        // Also 20 rounds, but ChaCha20 alternates columns with diagonals.
        for (int i = 0; i < 10; ++i) {
            quarter(0, 4, 8, 12);
            quarter(1, 5, 9, 13);
            quarter(2, 6, 10, 14);
            quarter(3, 7, 11, 15);
            quarter(0, 5, 10, 15);
            quarter(1, 6, 11, 12);
            quarter(2, 7, 8, 13);
            quarter(3, 4, 9, 14);
        }
    }
    for (int i = 0; i < 16; ++i) {
        // Adding the starting state keeps the rounds from being run backwards to recover the key.
        // The words are written out little-endian, whatever the host.
        const quint32 word = x[i] + m_state[i];
        m_block[4 * i] = uchar(word);
        m_block[4 * i + 1] = uchar(word >> 8);
        m_block[4 * i + 2] = uchar(word >> 16);
        m_block[4 * i + 3] = uchar(word >> 24);
    }
    wipeMemory(x, sizeof x);
    if (m_kind == Kind::salsa20) {
        // Salsa20 counts blocks in 64 bits: when word 8 wraps to 0, word 9 takes the carry.
        // ChaCha20 has a single 32-bit counter, enough for 256 GiB of key stream.
        if (++m_state[8] == 0)
            ++m_state[9];
    } else {
        ++m_state[12];
    }
    m_used = 0;
}

// Encrypts and decrypts alike by XOR, and keeps its place between calls. After a 10-byte value in
// a fresh block, a 60-byte one takes the remaining 54 bytes and the first 6 of the next block.
// Skipping a value would shift the key stream for all that follow; an empty one uses none.
QByteArray InnerStream::apply(QByteArrayView data)
{
    QByteArray out(data.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (m_used == 64)
            nextBlock();
        out[i] = char(uchar(data[i]) ^ m_block[m_used++]);
    }
    return out;
}

} // namespace KdbxCrypto
