/*
 * Computes PBKDF2-HMAC-SHA256 either by driving a SHA-256 engine directly or through OpenSSL.
 * derive checks the arguments, settles the path and lets deriveWithEngine or deriveWithOpenSsl
 * fill the caller's buffer. On the engine path the password becomes two pad states, and each
 * output block starts from copies of them. The first automatic call makes selectedPath run
 * passesSelfCheck; the verdict is kept for the life of the process, with OpenSSL as the fallback.
 */
#include "Crypto/Pbkdf2Sha256.h"

#include "Crypto/Pbkdf2SelfCheck.h"
#include "Crypto/Sha256Block.h"

#include <QByteArray>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <mutex>

namespace Pbkdf2Sha256 {

namespace {

using Sha256Block::Engine;
using Sha256Block::State;

constexpr std::size_t blockLength = 64;
constexpr std::size_t digestLength = 32;

// SHA-256 output is big-endian whatever the CPU's byte order: the word 0x01020304 is stored as 01
// 02 03 04.
void storeWords(const State &words, unsigned char (&bytes)[digestLength])
{
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[4 * i] = static_cast<unsigned char>(words[i] >> 24);
        bytes[4 * i + 1] = static_cast<unsigned char>(words[i] >> 16);
        bytes[4 * i + 2] = static_cast<unsigned char>(words[i] >> 8);
        bytes[4 * i + 3] = static_cast<unsigned char>(words[i]);
    }
}

std::span<const unsigned char> bytesOf(QByteArrayView view)
{
    return {reinterpret_cast<const unsigned char *>(view.data()), static_cast<std::size_t>(view.size())};
}

// Finishes a SHA-256 whose state has already absorbed `absorbed` bytes (a multiple of the block length): hashes
// the parts one after the other and pads, leaving the digest words in state. Works in place, so that no copy of
// a password-derived state is left behind; branches depend on lengths only.
void finishHash(const Engine &engine, State &state, std::uint64_t absorbed,
                std::initializer_list<std::span<const unsigned char>> parts)
{
    unsigned char buffer[blockLength];
    std::size_t used = 0;
    std::uint64_t total = absorbed;
    for (std::span<const unsigned char> part : parts) {
        total += part.size();
        // Tops up a partly filled block first. Either the block becomes full and is compressed, or
        // the part is used up, so bytes left in the part always meet an empty buffer below.
        if (used > 0 && !part.empty()) {
            const std::size_t take = std::min(blockLength - used, part.size());
            std::memcpy(buffer + used, part.data(), take);
            used += take;
            part = part.subspan(take);
            if (used == blockLength) {
                engine.compressBlocks(state, buffer, 1);
                used = 0;
            }
        }
        // Whole blocks are hashed straight from the input without copying. A 70-byte salt has 64
        // bytes compressed here and 6 buffered; the 4-byte counter after it then brings used to
        // 10.
        if (const std::size_t whole = part.size() / blockLength; used == 0 && whole > 0) {
            engine.compressBlocks(state, part.data(), whole);
            part = part.subspan(whole * blockLength);
        }
        if (!part.empty()) {
            std::memcpy(buffer + used, part.data(), part.size());
            used += part.size();
        }
    }
    buffer[used++] = 0x80;
    // The length field needs the last 8 bytes of a block. With 55 bytes buffered, the 0x80 marker
    // makes 56 and the length still fits; with 56 it makes 57, so this block is zero-filled and
    // the length goes into another.
    if (used > blockLength - 8) {
        std::memset(buffer + used, 0, blockLength - used);
        engine.compressBlocks(state, buffer, 1);
        used = 0;
    }
    std::memset(buffer + used, 0, blockLength - 8 - used);
    // The length covers the absorbed bytes too. After a 64-byte pad block, a 16-byte salt and the
    // counter, total is 84 and bits is 672, stored big-endian as 02 A0 in the last two bytes.
    const std::uint64_t bits = total * 8;
    for (std::size_t i = 0; i < 8; ++i)
        buffer[blockLength - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    engine.compressBlocks(state, buffer, 1);
    OPENSSL_cleanse(buffer, sizeof buffer);
}

// RFC 8018 section 5.2 with HMAC-SHA256 (RFC 2104): the pad states of the key are computed once, so every
// iteration after the first is one compression from the inner state and one from the outer state.
void deriveWithEngine(const Engine &engine, QByteArrayView password, QByteArrayView salt, std::uint32_t iterations,
                      std::span<unsigned char> out)
{
    unsigned char key[blockLength] = {};
    unsigned char pad[blockLength];
    unsigned char digest[digestLength];
    State innerPad = Sha256Block::initialState;
    State outerPad = Sha256Block::initialState;
    State inner = Sha256Block::initialState;
    State u, t;

    // HMAC replaces a key longer than one block by its digest; 64 bytes are still used as they
    // are. Shorter keys rely on the zeros key was initialised with.
    if (static_cast<std::size_t>(password.size()) > blockLength) {
        finishHash(engine, inner, 0, {bytesOf(password)});
        storeWords(inner, digest);
        std::memcpy(key, digest, digestLength);
    } else if (!password.isEmpty()) {
        std::memcpy(key, password.data(), static_cast<std::size_t>(password.size()));
    }
    for (std::size_t i = 0; i < blockLength; ++i)
        pad[i] = key[i] ^ 0x36;
    engine.compressBlocks(innerPad, pad, 1);
    for (std::size_t i = 0; i < blockLength; ++i)
        pad[i] = key[i] ^ 0x5c;
    engine.compressBlocks(outerPad, pad, 1);

    std::uint32_t blockIndex = 1;
    // Each round yields 32 bytes, and the last may be cut short. For 40 bytes of output, block 1
    // fills offsets 0 to 31 and block 2 supplies the remaining 8. The counter starts at 1, as the
    // standard requires.
    for (std::size_t offset = 0; offset < out.size(); offset += digestLength, ++blockIndex) {
        const unsigned char counter[4]
            = {static_cast<unsigned char>(blockIndex >> 24), static_cast<unsigned char>(blockIndex >> 16),
               static_cast<unsigned char>(blockIndex >> 8), static_cast<unsigned char>(blockIndex)};
        // finishHash changes its state in place, so it works on copies; the pad states must stay
        // intact for iterate and for the following blocks. The pad block already absorbed is why
        // 64 is passed.
        inner = innerPad;
        finishHash(engine, inner, blockLength, {bytesOf(salt), counter});
        storeWords(inner, digest);
        u = outerPad;
        finishHash(engine, u, blockLength, {digest});
        t = u;
        // The first iteration is already in u and t, so one fewer is asked for: 0 when iterations
        // is 1. A count of 0 would wrap round to 4294967295, which derive prevents by refusing it.
        engine.iterate(innerPad, outerPad, u, t, iterations - 1);
        storeWords(t, digest);
        std::memcpy(out.data() + offset, digest, std::min(digestLength, out.size() - offset));
    }

    // The pad states can replace the password in computing HMACs, so they are wiped along with the
    // key. OPENSSL_cleanse is used because an optimiser may drop a memset on locals about to go
    // out of scope.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(digest, sizeof digest);
    for (State *state : {&innerPad, &outerPad, &inner, &u, &t})
        OPENSSL_cleanse(state->data(), sizeof(State));
}

// OpenSSL's PBKDF2 provider, as PKCS5_PBKDF2_HMAC drives it (pkcs5 mode: no SP 800-132 lower bounds), but with the
// iteration count and the lengths passed at full width.
bool deriveWithOpenSsl(QByteArrayView password, QByteArrayView salt, std::uint32_t iterations,
                       std::span<unsigned char> out)
{
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_PBKDF2, nullptr);
    EVP_KDF_CTX *context = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    // The context holds its own reference to the algorithm, so this one can go at once; a null kdf
    // is accepted.
    EVP_KDF_free(kdf);
    if (!context)
        return false;
    static char empty[1] = {};
    int pkcs5 = 1;
    unsigned int iter = iterations;
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          password.isEmpty() ? empty : const_cast<char *>(password.data()),
                                          static_cast<std::size_t>(password.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.isEmpty() ? empty : const_cast<char *>(salt.data()),
                                          static_cast<std::size_t>(salt.size())),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    const bool ok = EVP_KDF_derive(context, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(context);
    return ok;
}

// Published vectors (RFC 7914 section 11; the PBKDF2-HMAC-SHA256 counterparts of the RFC 6070 vectors), chosen
// cheap: two output blocks, a second iteration, and a partial last block after thousands of iterations.
struct KnownAnswer
{
    QByteArrayView password;
    QByteArrayView salt;
    std::uint32_t iterations;
    // Its length also sets how much is derived: 80 hex digits ask for 40 bytes.
    QByteArrayView expectedHex;
};

constexpr KnownAnswer knownAnswers[] = {
    {"passwd", "salt", 1,
     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
     "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
    {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
     "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
};

} // namespace

// The fixed vectors are tried first, then the comparison with OpenSSL. If OpenSSL itself fails
// there, the engine counts as failed too, since nothing confirmed its result.
bool passesSelfCheck(const Engine &engine)
{
    for (const KnownAnswer &answer : knownAnswers) {
        const QByteArray expected = QByteArray::fromHex(answer.expectedHex.toByteArray());
        QByteArray derived(expected.size(), '\0');
        deriveWithEngine(engine, answer.password, answer.salt, answer.iterations,
                         {reinterpret_cast<unsigned char *>(derived.data()), std::size_t(derived.size())});
        if (derived != expected)
            return false;
    }
    char bytes[200];
    // Because 37 is odd, the pattern repeats only after 256 steps, so all 200 bytes differ and a
    // misplaced byte changes the input.
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<char>(i * 37 + 11);
    const QByteArrayView text(bytes, sizeof bytes);
    // Lengths are chosen to hit block edges. 33 bytes of output take one byte from a second block,
    // and 65 take one from a third. The 190-byte salt leaves 62 bytes buffered, so the counter
    // straddles two blocks. The buffers in the loop are sized for the longest case, 65.
    const struct
    {
        QByteArrayView password, salt;
        std::uint32_t iterations;
        std::size_t length;
    } cases[] = {{text.first(100), text.sliced(100, 70), 100, 33},
                 {{}, {}, 3, 32},
                 {text.first(64), text.sliced(10, 190), 7, 65}};
    for (const auto &c : cases) {
        unsigned char fast[65], reference[65];
        deriveWithEngine(engine, c.password, c.salt, c.iterations, {fast, c.length});
        if (!deriveWithOpenSsl(c.password, c.salt, c.iterations, {reference, c.length})
            || std::memcmp(fast, reference, c.length) != 0)
            return false;
    }
    return true;
}

// Tells only that the engine exists; selectedPath may still choose portable if the self-check
// fails.
bool cpuHasShaExtensions()
{
    return Sha256Block::shaExtensionsEngine() != nullptr;
}

Path selectedPath()
{
    // Concurrent first callers wait in call_once until the check is done, so the plain static is
    // written once and read only afterwards.
    static std::once_flag once;
    static Path selected = Path::portable;
    std::call_once(once, [] {
        const Engine *engine = Sha256Block::shaExtensionsEngine();
        if (engine && passesSelfCheck(*engine))
            selected = Path::shaExtensions;
    });
    return selected;
}

// Output of n bytes takes (n - 1) / 32 + 1 blocks, so 33 bytes take two; empty output is ruled out
// first because n - 1 would wrap. The self-check decides only what automatic means: a caller
// naming shaExtensions gets that engine or false, with no fallback to OpenSSL.
bool derive(QByteArrayView password, QByteArrayView salt, std::uint32_t iterations, std::span<unsigned char> out,
            Path path)
{
    // RFC 8018 caps the output at 2^32 - 1 blocks (the block counter is 32 bits).
    if (iterations == 0 || out.empty() || (out.size() - 1) / digestLength >= 0xFFFFFFFFu)
        return false;
    if (path == Path::automatic)
        path = selectedPath();
    if (path == Path::shaExtensions) {
        const Engine *engine = Sha256Block::shaExtensionsEngine();
        if (!engine)
            return false;
        deriveWithEngine(*engine, password, salt, iterations, out);
        return true;
    }
    return deriveWithOpenSsl(password, salt, iterations, out);
}

} // namespace Pbkdf2Sha256
