/*
 * Creates, unlocks, re-keys and serialises password-protected vaults. A key derived from the
 * password seals a random vault key, and that vault key seals the padded JSON payload; unlock()
 * walks the same chain backwards. Both boxes are tied to the vault's identifier through their
 * associated data, so the identifier must be settled before anything is sealed. encode() and
 * decode() carry the resulting blob to and from JSON without needing a key. Failures come back as
 * CryptoError values, and a step that fails ends the operation before a blob is returned.
 */
#include "Crypto/VaultCrypto.h"

#include "Crypto/AesGcm.h"
#include "Models/JsonReader.h"
#include "Models/JsonValues.h"
#include "Models/UuidText.h"

#include <climits>
#include <cstring>
#include <limits>

#include <openssl/evp.h>

namespace {
CryptoError error(CryptoError::Code code)
{
    return CryptoError {code, 0, 0};
}

// GCM opens a box only with the associated data it was sealed with. A box taken from another
// vault, or a wrapped key put in the payload's place, therefore fails authentication.
QByteArray associatedData(QByteArrayView prefix, const QUuid &vaultID)
{
    QByteArray data = prefix.toByteArray();
    data += vaultID.toRfc4122();
    return data;
}

// A fresh version-4 identifier from the secure source (QUuid::createUuid gives no way to see a failure).
std::optional<QUuid> randomUuid(const RandomSource &random)
{
    unsigned char bytes[16];
    if (!random.fill(bytes))
        return std::nullopt;
    // The high nibble of byte 6 becomes the version and the top two bits of byte 8 the variant:
    // 0xFF turns into 0x4F and 0xBF. The other 122 bits stay random.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(bytes), 16));
}

// The leading comma makes the padding a further member, so the text before it must be a JSON
// object that already has at least one.
constexpr QByteArrayView paddingOpening = ",\"padding\":\"";
constexpr QByteArrayView paddingClosing = "\"}";

// The payload text with the padding member before its closing brace, written into a buffer of its final size (so
// that no reallocation leaves plaintext behind).
void padInto(char *at, qsizetype length, QByteArrayView json)
{
    const qsizetype bare = json.size() - 1; // without the closing brace
    std::memcpy(at, json.constData(), std::size_t(bare));
    std::memcpy(at + bare, paddingOpening.data(), std::size_t(paddingOpening.size()));
    const qsizetype spaces = bare + paddingOpening.size();
    // With a 100-byte json and a length of 131072, the opening ends at 99 + 12 = 111, 130959
    // spaces follow and the closing takes the last two bytes. length must come from
    // paddedPayloadLength(), or this count could go negative.
    std::memset(at + spaces, ' ', std::size_t(length - paddingClosing.size() - spaces));
    std::memcpy(at + length - paddingClosing.size(), paddingClosing.data(), std::size_t(paddingClosing.size()));
}

QByteArray padded(QByteArrayView json)
{
    // padInto() sets every byte, so the buffer need not be zeroed first.
    QByteArray out(VaultCrypto::paddedPayloadLength(json.size()), Qt::Uninitialized);
    padInto(out.data(), out.size(), json);
    return out;
}

// Takes the identifier from blob, which must already hold it, and returns a copy of blob in which
// only the payload box is new. A seal that yields nothing is reported as encodingFailed whatever
// the cause, since the cipher's result carries no reason.
std::expected<VaultBlob, CryptoError> sealPayload(const VaultPayload &payload, const SecureBytes &vaultKey,
                                                  const VaultBlob &blob, const RandomSource &random,
                                                  EntryTextCache *entryTexts = nullptr)
{
    std::optional<QByteArray> box;
    const QByteArray associatedData = VaultCrypto::payloadAssociatedData(blob.vaultID);
    if (entryTexts) {
        // Padded in the cache's own wiped buffer, whose pages are reused from one write to the next.
        const QByteArrayView bare = payload.toJson(*entryTexts);
        std::vector<char, WipingAllocator<char>> &json = entryTexts->sealBuffer();
        json.resize(std::size_t(VaultCrypto::paddedPayloadLength(bare.size())));
        padInto(json.data(), qsizetype(json.size()), bare);
        box = AesGcm::seal(vaultKey, QByteArrayView(json.data(), qsizetype(json.size())), associatedData, random);
    } else {
        QByteArray bare = payload.toJson();
        QByteArray json = padded(bare);
        wipeMemory(bare.data(), std::size_t(bare.size()));
        box = AesGcm::seal(vaultKey, json, associatedData, random);
        // Wiped before box is checked, so the plaintext goes on the failure path too.
        wipeMemory(json.data(), std::size_t(json.size()));
    }
    if (!box)
        return std::unexpected(error(CryptoError::Code::encodingFailed));
    VaultBlob sealed = blob;
    sealed.payload = std::move(*box);
    return sealed;
}

// One Base64 character, with the backslash kept only before a solidus, without a branch.
char *appendEscaped(char *at, char c)
{
    *at = '\\';
    // Adds 1 for a solidus, which keeps the backslash, and 0 otherwise, so that the character
    // overwrites it.
    at += c == '/';
    *at++ = c;
    return at;
}

// Base64 of bytes as a JSON string with every "/" escaped, in one pass: encoded a block at a time by OpenSSL, which
// is several times faster than QByteArray::toBase64 on megabytes, straight into the output.
void appendBase64WithEscapedSolidus(QByteArray &out, QByteArrayView bytes)
{
    // A multiple of 3, so a full block encodes to whole groups without "=" and the pieces join
    // into one valid text; only the last block can end in padding.
    constexpr qsizetype blockInput = 3 * 1024;
    // The extra byte is for the terminating zero that EVP_EncodeBlock writes after the characters.
    unsigned char encoded[blockInput / 3 * 4 + 1];
    const qsizetype start = out.size();
    // Room for the worst case, every character escaped; trimmed to the real length at the end.
    out.resize(start + 2 + (bytes.size() + 2) / 3 * 4 * 2);
    // Taken after the resize, which may move the storage.
    char *at = out.data() + start;
    *at++ = '"';
    for (qsizetype offset = 0; offset < bytes.size(); offset += blockInput) {
        const int length = int(std::min(blockInput, bytes.size() - offset));
        const int written
            = EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char *>(bytes.data() + offset), length);
        // Eight characters at a time while none of them is a solidus (most words: one character in 64 is).
        int i = 0;
        for (; i + 8 <= written; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, encoded + i, 8);
            // The XOR turns a solidus (0x2F) into a zero byte, and the test below is non-zero
            // exactly when the word holds one: 0x00 - 0x01 borrows and sets the top bit, which
            // ~solidi lets through. An "A" (0x41) gives 0x6E, then 0x6D, with the top bit clear.
            // Byte order does not matter.
            const std::uint64_t solidi = word ^ 0x2F2F2F2F2F2F2F2FULL;
            if (((solidi - 0x0101010101010101ULL) & ~solidi & 0x8080808080808080ULL) == 0) {
                std::memcpy(at, &word, 8);
                at += 8;
                continue;
            }
            for (int k = i; k < i + 8; ++k)
                at = appendEscaped(at, char(encoded[k]));
        }
        // A full block gives 4096 characters and leaves nothing here; the last block may leave one
        // group of four.
        for (; i < written; ++i)
            at = appendEscaped(at, char(encoded[i]));
    }
    *at++ = '"';
    out.truncate(at - out.constData());
}

// Strict standard Base64 with padding and no line breaks; nullopt for anything else.
std::optional<QByteArray> decodeBase64(const QByteArray &text)
{
    const qsizetype length = text.size();
    if (length % 4 != 0 || length > INT_MAX)
        return std::nullopt;
    const char *chars = text.constData();
    // Checked by hand because EVP_DecodeBlock trims whitespace at the ends of its input, which the
    // strict form must refuse.
    for (qsizetype i = 0; i < length; ++i) {
        const char c = chars[i];
        const bool alphabet
            = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (alphabet)
            continue;
        // "=" may stand only in the last two places, and in the first of these only if the last is
        // "=" as well: "QQ==" passes, "QQ=A" does not.
        const bool padding = c == '=' && i >= length - 2 && chars[length - 1] == '=';
        if (!padding)
            return std::nullopt;
    }
    // OpenSSL's block decoder is several times faster than Qt's on megabytes; it counts padding as
    // zero bytes, which are dropped again below.
    QByteArray decoded(length / 4 * 3, Qt::Uninitialized);
    if (length > 0
        && EVP_DecodeBlock(reinterpret_cast<unsigned char *>(decoded.data()),
                           reinterpret_cast<const unsigned char *>(chars), int(length))
            != decoded.size())
        return std::nullopt;
    // "QQ==" decodes to 0x41 and two zero bytes, and chopping two leaves the single real one. The
    // length test keeps an empty text from being indexed before its start.
    const qsizetype padding = length == 0 ? 0 : (chars[length - 1] == '=') + (chars[length - 2] == '=');
    decoded.chop(padding);
    return decoded;
}
} // namespace

// A failed random source keeps its own code and loses the status; other KDF errors become
// derivationFailed with the status kept.
CryptoError CryptoError::fromKDF(const KDFError &kdfError)
{
    if (kdfError.code == KDFError::Code::randomSourceFailed)
        return error(Code::randomSourceFailed);
    return CryptoError {Code::derivationFailed, 0, kdfError.status};
}

namespace VaultCrypto {

QByteArrayView wrapAADPrefixBytes()
{
    // sizeof counts the literal's terminating zero, which must stay out: one more byte would
    // change the associated data, and existing boxes would no longer open.
    return QByteArrayView(wrapAADPrefix, sizeof(wrapAADPrefix) - 1);
}

QByteArrayView payloadAADPrefixBytes()
{
    return QByteArrayView(payloadAADPrefix, sizeof(payloadAADPrefix) - 1);
}

QByteArray wrapAssociatedData(const QUuid &vaultID)
{
    return associatedData(wrapAADPrefixBytes(), vaultID);
}

QByteArray payloadAssociatedData(const QUuid &vaultID)
{
    return associatedData(payloadAADPrefixBytes(), vaultID);
}

qsizetype paddedPayloadLength(qsizetype length)
{
    // One less because the text's own closing brace is dropped and paddingClosing brings its
    // replacement.
    const qsizetype needed = length + paddingOpening.size() + paddingClosing.size() - 1;
    constexpr qsizetype step = 4096;
    qsizetype size = smallestPaddedPayload;
    // A text of 131059 bytes needs 131072 and just fits the smallest class; one byte more moves it
    // to 163840, and the class after that is 204800.
    while (size < needed)
        size = (size + size / 4 + step - 1) / step * step;
    return size;
}

std::expected<VaultBlob, CryptoError> UnlockedVault::seal(const RandomSource &random, EntryTextCache *entryTexts) const
{
    return sealPayload(payload, vaultKey, blob, random, entryTexts);
}

std::expected<UnlockedVault, CryptoError> create(const QString &password, const QList<VaultEntry> &entries,
                                                 const QString &device, const RandomSource &random, Timestamp now)
{
    // The vault key is random rather than derived from the password, which lets rewrap() change
    // the password and keep the key.
    SecureBytes vaultKey {std::size_t(AesGcm::keyLength)};
    if (!random.fill(vaultKey.span()))
        return std::unexpected(error(CryptoError::Code::randomSourceFailed));
    const auto vaultID = randomUuid(random);
    const auto salt = KeyDerivation::randomSalt(random);
    if (!vaultID || !salt)
        return std::unexpected(error(CryptoError::Code::randomSourceFailed));

    const auto wrapKey = KeyDerivation::keyWrapKey(password, *salt, KeyDerivation::defaultIterations);
    if (!wrapKey)
        return std::unexpected(CryptoError::fromKDF(wrapKey.error()));
    auto wrapped = AesGcm::seal(*wrapKey, vaultKey.view(), wrapAssociatedData(*vaultID), random);
    if (!wrapped)
        return std::unexpected(error(CryptoError::Code::encodingFailed));

    VaultPayload payload {entries, 1, device, now, std::nullopt, {}};
    VaultBlob blob {
        VaultBlob::currentFormatVersion, *vaultID, *salt, KeyDerivation::defaultIterations, std::move(*wrapped), {}};
    // The blob goes in with an empty payload; its identifier is what the seal needs, and the
    // returned copy has the box filled in.
    auto sealed = sealPayload(payload, vaultKey, blob, random);
    if (!sealed)
        return std::unexpected(sealed.error());
    return UnlockedVault {*vaultID, std::move(vaultKey), std::move(payload), std::move(*sealed)};
}

std::expected<UnlockedVault, CryptoError> unlock(const VaultBlob &blob, const QString &password)
{
    if (blob.formatVersion != VaultBlob::currentFormatVersion)
        return std::unexpected(CryptoError::unsupportedVersion(blob.formatVersion));
    // The derivation takes the count as an unsigned 32-bit number; refuse what it cannot express.
    if (blob.kdfIterations <= 0 || blob.kdfIterations > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(error(CryptoError::Code::invalidFormat));

    const auto wrapKey = KeyDerivation::keyWrapKey(password, blob.kdfSalt, std::uint32_t(blob.kdfIterations));
    if (!wrapKey)
        return std::unexpected(CryptoError::fromKDF(wrapKey.error()));
    auto vaultKey = AesGcm::open(*wrapKey, blob.wrappedVaultKey, wrapAssociatedData(blob.vaultID));
    // A wrong password yields a different wrap key, so the tag does not match. A damaged wrapped
    // key or an altered salt, count or identifier looks the same from here and gets the same code.
    if (!vaultKey || vaultKey->size() != AesGcm::keyLength)
        return std::unexpected(error(CryptoError::Code::wrongPassword));

    // The password is proven right by now, so a failure from here on is reported as invalidFormat.
    auto payload = decryptPayload(blob, *vaultKey);
    if (!payload)
        return std::unexpected(payload.error());
    return UnlockedVault {blob.vaultID, std::move(*vaultKey), std::move(*payload), blob};
}

// decode() accepts any syntactically complete blob; these limits are a separate step for the
// caller. Both iteration bounds are themselves allowed.
bool isWellFormed(const VaultBlob &blob)
{
    return blob.formatVersion == VaultBlob::currentFormatVersion && blob.kdfSalt.size() == KeyDerivation::saltLength
        && blob.wrappedVaultKey.size() == wrappedKeyLength && blob.payload.size() >= sealedBoxOverhead
        && blob.kdfIterations >= minimumIterations && blob.kdfIterations <= maximumIterations;
}

std::expected<VaultPayload, CryptoError> decryptPayload(const VaultBlob &blob, const SecureBytes &vaultKey)
{
    const auto plaintext = AesGcm::open(vaultKey, blob.payload, payloadAssociatedData(blob.vaultID));
    if (!plaintext)
        return std::unexpected(error(CryptoError::Code::invalidFormat));
    // Text that authenticates but does not parse gives the same code as a box that fails to open.
    auto payload = VaultPayload::fromJson(plaintext->view());
    if (!payload)
        return std::unexpected(error(CryptoError::Code::invalidFormat));
    return std::move(*payload);
}

// Wraps the same vault key under a new password and a new salt, and seals the current payload
// again. unlocked is not modified: its blob keeps the old wrapping until the caller replaces it
// with the result, and a later seal() from the old blob would bring the old password back.
std::expected<VaultBlob, CryptoError> rewrap(const UnlockedVault &unlocked, const QString &newPassword,
                                             const RandomSource &random)
{
    const auto salt = KeyDerivation::randomSalt(random);
    if (!salt)
        return std::unexpected(error(CryptoError::Code::randomSourceFailed));
    const auto wrapKey = KeyDerivation::keyWrapKey(newPassword, *salt, KeyDerivation::defaultIterations);
    if (!wrapKey)
        return std::unexpected(CryptoError::fromKDF(wrapKey.error()));
    auto wrapped = AesGcm::seal(*wrapKey, unlocked.vaultKey.view(), wrapAssociatedData(unlocked.vaultID), random);
    if (!wrapped)
        return std::unexpected(error(CryptoError::Code::encodingFailed));
    auto blob = unlocked.seal(random);
    if (!blob)
        return std::unexpected(blob.error());
    // These three belong together: salt and count reproduce the key that opens the wrapped one, so
    // a mix of old and new values would not unlock with either password.
    blob->kdfSalt = *salt;
    blob->kdfIterations = KeyDerivation::defaultIterations;
    blob->wrappedVaultKey = std::move(*wrapped);
    return blob;
}

QByteArray encode(const VaultBlob &blob)
{
    QByteArray out;
    encode(blob, out);
    return out;
}

void encode(const VaultBlob &blob, QByteArray &out)
{
    // resize(0) keeps the allocated storage for reuse, where clear() would release it.
    out.resize(0);
    out.reserve(256 + (blob.payload.size() + 2) / 3 * 4 * 2);
    out += "{\"formatVersion\":";
    out += QByteArray::number(blob.formatVersion);
    out += ",\"vaultID\":\"";
    UuidText::appendCanonical(out, blob.vaultID);
    out += "\",\"kdfSalt\":";
    appendBase64WithEscapedSolidus(out, blob.kdfSalt);
    out += ",\"kdfIterations\":";
    out += QByteArray::number(blob.kdfIterations);
    out += ",\"wrappedVaultKey\":";
    appendBase64WithEscapedSolidus(out, blob.wrappedVaultKey);
    out += ",\"payload\":";
    appendBase64WithEscapedSolidus(out, blob.payload);
    out += '}';
}

// Members may come in any order and unknown ones are skipped. Should the reader yield a key twice,
// the later value replaces the earlier, but a bad value ends the decoding at once.
std::expected<VaultBlob, CryptoError> decode(QByteArrayView data)
{
    const auto invalid = std::unexpected(error(CryptoError::Code::invalidFormat));
    JsonReader reader(data);
    std::optional<qint64> formatVersion, iterations;
    std::optional<QUuid> vaultID;
    std::optional<QByteArray> salt, wrapped, payload;
    QString key;
    QString text;
    QByteArray bytes;
    if (!reader.enterObject())
        return invalid;
    while (reader.nextMember(key)) {
        bool ok = true;
        auto readInteger = [&](std::optional<qint64> &out) {
            qint64 value = 0;
            ok = reader.readInteger(value);
            out = ok ? std::optional(value) : std::nullopt;
        };
        // ok and out are set together, so a string that reads well but is not strict Base64 also
        // counts as a failure.
        auto readBase64 = [&](std::optional<QByteArray> &out) {
            ok = reader.readUtf8String(bytes);
            out = ok ? decodeBase64(bytes) : std::nullopt;
            ok = out.has_value();
        };
        if (key == u"formatVersion") {
            readInteger(formatVersion);
        } else if (key == u"kdfIterations") {
            readInteger(iterations);
        } else if (key == u"vaultID") {
            ok = reader.readString(text);
            vaultID = ok ? UuidText::parse(text) : std::nullopt;
            ok = vaultID.has_value();
        } else if (key == u"kdfSalt") {
            readBase64(salt);
        } else if (key == u"wrappedVaultKey") {
            readBase64(wrapped);
        } else if (key == u"payload") {
            readBase64(payload);
        } else {
            ok = reader.skipValue();
        }
        if (!ok)
            return invalid;
    }
    // An absent member leaves its optional empty, so an incomplete object is refused rather than
    // filled with defaults.
    if (!reader.finished() || !formatVersion || !iterations || !vaultID || !salt || !wrapped || !payload)
        return invalid;
    return VaultBlob {*formatVersion,      *vaultID,           std::move(*salt), *iterations,
                      std::move(*wrapped), std::move(*payload)};
}

} // namespace VaultCrypto
