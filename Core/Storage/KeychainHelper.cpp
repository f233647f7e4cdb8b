/*
 * Keeps one vault key in the secret store as a small JSON record and hands it out only after a
 * fingerprint match. Enrolling checks the gate, encodes the record and replaces the stored item;
 * retrieving scans first, then looks up and decodes. Buffers that held the key or its record are
 * wiped along the way, on the failure paths as well, so a new early return must do the same.
 */
#include "Storage/KeychainHelper.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {
constexpr std::size_t keyLength = 32;

// data() detaches shared storage before the overwrite, so another QByteArray sharing these bytes
// keeps them intact.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        wipeMemory(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}
} // namespace

KeychainHelper::KeychainHelper(SecretStore &store, BiometricCheck &check)
    : m_store(store)
    , m_check(check)
{
}

QString KeychainHelper::service()
{
    return SecretStore::applicationServiceName() + QStringLiteral(".vaultkey");
}

QString KeychainHelper::account()
{
    return QStringLiteral("biometric-vault-key");
}

QByteArray KeychainHelper::encodeRecord(const QUuid &vaultID, const SecureBytes &keyData)
{
    // Built by hand rather than through QJsonObject so that no unwiped copy of the key is left behind.
    QByteArray json;
    // Room for the whole record, so that appending does not reallocate and leave key text in a
    // freed block. A 32-byte key gives 12 + 36 + 13 + 44 + 2 = 107 characters.
    json.reserve(120);
    json.append("{\"vaultID\":\"");
    json.append(vaultID.toString(QUuid::WithoutBraces).toUpper().toLatin1());
    json.append("\",\"keyData\":\"");
    QByteArray base64 = keyData.view().toByteArray().toBase64();
    json.append(base64);
    wipe(base64);
    json.append("\"}");
    return json;
}

std::optional<KeychainHelper::RetrievedKey> KeychainHelper::decodeRecord(QByteArrayView json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QLatin1String("vaultID"));
    const QJsonValue key = object.value(QLatin1String("keyData"));
    if (!id.isString() || !key.isString())
        return std::nullopt;
    const QUuid vaultID = QUuid::fromString(id.toString());
    // fromString() gives a null id for malformed text, so this refuses both a bad id and an
    // all-zero one.
    if (vaultID.isNull())
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(key.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Invalid Base64 and a wrong length are refused alike; whatever was decoded up to then is
    // wiped first.
    if (!decoded || std::size_t(decoded.decoded.size()) != keyLength) {
        wipe(decoded.decoded);
        return std::nullopt;
    }
    RetrievedKey result {vaultID, SecureBytes(decoded.decoded)};
    wipe(*decoded);
    return result;
}

QCoro::Task<std::expected<void, KeychainError>> KeychainHelper::enroll(QUuid vaultID, SecureBytes vaultKeyData)
{
    // Without a working fingerprint gate the key would sit in the store behind nothing but the keyring's own
    // lock; refuse before anything is touched.
    if (!co_await m_check.isAvailable())
        co_return std::unexpected(KeychainError::accessControlFailed);
    // The same limits decodeRecord() applies, so that a record it would refuse is not stored.
    if (vaultID.isNull() || vaultKeyData.size() != keyLength)
        co_return std::unexpected(KeychainError::encodingFailed);
    QByteArray record = encodeRecord(vaultID, vaultKeyData);

    // Removing first means a failed store cannot leave an earlier vault's key enrolled. If the
    // removal itself fails, nothing new is written.
    const auto removed = co_await m_store.remove(service(), account());
    if (!removed) {
        wipe(record);
        co_return std::unexpected(KeychainError::storeFailed);
    }
    const auto stored = co_await m_store.store(service(), account(), record);
    // Wiped before the result is looked at, which covers success and failure together.
    wipe(record);
    if (!stored)
        co_return std::unexpected(KeychainError::storeFailed);
    co_return {};
}

QCoro::Task<void> KeychainHelper::unenroll()
{
    // An absent item or store leaves nothing to delete.
    (void)co_await m_store.remove(service(), account());
}

QCoro::Task<bool> KeychainHelper::hasEnrollmentAsync() const
{
    auto found = co_await m_store.lookup(service(), account());
    // Errors other than locked count as no enrolment.
    if (!found)
        co_return found.error() == SecretStoreError::locked;
    if (!*found)
        co_return false;
    // The lookup brings the key record itself into memory although only its presence matters here.
    wipe((*found)->bytes);
    co_return true;
}

bool KeychainHelper::hasEnrollment() const
{
    return QCoro::waitFor(hasEnrollmentAsync());
}

QCoro::Task<std::optional<KeychainHelper::RetrievedKey>> KeychainHelper::retrieveWithBiometrics(QString reason)
{
    // The scan comes first: the key is not even read into memory without a match.
    if (co_await m_check.verify(std::move(reason)) != BiometricCheck::Result::matched)
        co_return std::nullopt;
    auto found = co_await m_store.lookup(service(), account());
    if (!found || !*found)
        co_return std::nullopt;
    auto result = decodeRecord((*found)->bytes);
    // Wiped whether or not the record could be decoded.
    wipe((*found)->bytes);
    co_return result;
}
