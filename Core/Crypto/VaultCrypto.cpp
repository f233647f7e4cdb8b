#include "Crypto/VaultCrypto.h"

#include "Crypto/AesGcm.h"
#include "Models/JsonValues.h"
#include "Models/UuidText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace {
CryptoError error(CryptoError::Code code)
{
    return CryptoError{code, 0, 0};
}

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
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(bytes), 16));
}

std::expected<VaultBlob, CryptoError> sealPayload(const VaultPayload &payload, const SecureBytes &vaultKey,
                                                   const VaultBlob &blob, const RandomSource &random)
{
    QByteArray json = payload.toJson();
    auto box = AesGcm::seal(vaultKey, json, VaultCrypto::payloadAssociatedData(blob.vaultID), random);
    wipeMemory(json.data(), std::size_t(json.size()));
    if (!box)
        return std::unexpected(error(CryptoError::Code::encodingFailed));
    VaultBlob sealed = blob;
    sealed.payload = std::move(*box);
    return sealed;
}

// Strict standard Base64 with padding and no line breaks; nullopt for anything else.
std::optional<QByteArray> decodeBase64(const QString &text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = text[i].unicode();
        const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'/';
        if (alphabet)
            continue;
        const bool padding = c == u'=' && i >= length - 2 && (i == length - 1 || text[length - 1] == u'=');
        if (!padding)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}
} // namespace

CryptoError CryptoError::fromKDF(const KDFError &kdfError)
{
    if (kdfError.code == KDFError::Code::randomSourceFailed)
        return error(Code::randomSourceFailed);
    return CryptoError{Code::derivationFailed, 0, kdfError.status};
}

namespace VaultCrypto {

QByteArrayView wrapAADPrefixBytes()
{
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

std::expected<VaultBlob, CryptoError> UnlockedVault::seal(const RandomSource &random) const
{
    return sealPayload(payload, vaultKey, blob, random);
}

std::expected<UnlockedVault, CryptoError> create(const QString &password, const QList<VaultEntry> &entries,
                                                 const QString &device, const RandomSource &random, Timestamp now)
{
    SecureBytes vaultKey{std::size_t(AesGcm::keyLength)};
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

    VaultPayload payload{entries, 1, device, now};
    VaultBlob blob{VaultBlob::currentFormatVersion, *vaultID, *salt, KeyDerivation::defaultIterations,
                   std::move(*wrapped), {}};
    auto sealed = sealPayload(payload, vaultKey, blob, random);
    if (!sealed)
        return std::unexpected(sealed.error());
    return UnlockedVault{*vaultID, std::move(vaultKey), std::move(payload), std::move(*sealed)};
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
    if (!vaultKey || vaultKey->size() != AesGcm::keyLength)
        return std::unexpected(error(CryptoError::Code::wrongPassword));

    auto payload = decryptPayload(blob, *vaultKey);
    if (!payload)
        return std::unexpected(payload.error());
    return UnlockedVault{blob.vaultID, std::move(*vaultKey), std::move(*payload), blob};
}

std::expected<VaultPayload, CryptoError> decryptPayload(const VaultBlob &blob, const SecureBytes &vaultKey)
{
    const auto plaintext = AesGcm::open(vaultKey, blob.payload, payloadAssociatedData(blob.vaultID));
    if (!plaintext)
        return std::unexpected(error(CryptoError::Code::invalidFormat));
    auto payload = VaultPayload::fromJson(plaintext->view());
    if (!payload)
        return std::unexpected(error(CryptoError::Code::invalidFormat));
    return std::move(*payload);
}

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
    blob->kdfSalt = *salt;
    blob->kdfIterations = KeyDerivation::defaultIterations;
    blob->wrappedVaultKey = std::move(*wrapped);
    return blob;
}

QByteArray encode(const VaultBlob &blob)
{
    QString out;
    out.reserve(200 + blob.payload.size() * 4 / 3);
    out += u"{\"formatVersion\":";
    out += QString::number(blob.formatVersion);
    out += u",\"vaultID\":\"";
    out += UuidText::canonical(blob.vaultID);
    out += u"\",\"kdfSalt\":";
    JsonValues::appendString(out, QString::fromLatin1(blob.kdfSalt.toBase64()), true);
    out += u",\"kdfIterations\":";
    out += QString::number(blob.kdfIterations);
    out += u",\"wrappedVaultKey\":";
    JsonValues::appendString(out, QString::fromLatin1(blob.wrappedVaultKey.toBase64()), true);
    out += u",\"payload\":";
    JsonValues::appendString(out, QString::fromLatin1(blob.payload.toBase64()), true);
    out += u'}';
    return out.toUtf8();
}

std::expected<VaultBlob, CryptoError> decode(QByteArrayView data)
{
    const auto invalid = std::unexpected(error(CryptoError::Code::invalidFormat));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return invalid;
    const QJsonObject object = document.object();

    const auto formatVersion = JsonValues::integer(object.value(QLatin1StringView("formatVersion")));
    const auto iterations = JsonValues::integer(object.value(QLatin1StringView("kdfIterations")));
    const QJsonValue id = object.value(QLatin1StringView("vaultID"));
    const QJsonValue salt = object.value(QLatin1StringView("kdfSalt"));
    const QJsonValue wrapped = object.value(QLatin1StringView("wrappedVaultKey"));
    const QJsonValue payload = object.value(QLatin1StringView("payload"));
    if (!formatVersion || !iterations || !id.isString() || !salt.isString() || !wrapped.isString()
        || !payload.isString())
        return invalid;

    const auto vaultID = UuidText::parse(id.toString());
    auto saltBytes = decodeBase64(salt.toString());
    auto wrappedBytes = decodeBase64(wrapped.toString());
    auto payloadBytes = decodeBase64(payload.toString());
    if (!vaultID || !saltBytes || !wrappedBytes || !payloadBytes)
        return invalid;
    return VaultBlob{*formatVersion,        *vaultID, std::move(*saltBytes), *iterations, std::move(*wrappedBytes),
                     std::move(*payloadBytes)};
}

} // namespace VaultCrypto
