/*
 * Derives keys from passwords and from other keys, and makes the salts for them. A password goes
 * through PBKDF2 in Pbkdf2Sha256, while HKDF runs through OpenSSL's EVP_KDF interface in runKdf;
 * keyWrapKey chains the two. Derived keys travel as SecureBytes, so intermediate ones are wiped
 * when they go out of scope. Failures come back as a KDFError whose status is taken from OpenSSL's
 * error queue where it has an entry.
 */
#include "Crypto/KeyDerivation.h"

#include "Crypto/Pbkdf2Sha256.h"
#include "Crypto/VaultCrypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace {
using Kdf = std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;

// Takes the oldest queued error and empties the queue, so that a later failure does not report a
// leftover. With nothing queued the status is -1.
KDFError failure()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    return KDFError {KDFError::Code::derivationFailed, code == 0 ? -1 : std::int32_t(ERR_GET_REASON(code))};
}

// OpenSSL wants non-null pointers even for empty inputs.
void *mutableBytes(QByteArrayView view)
{
    // Static, so that the address stays valid after the return. The cast is needed because
    // OSSL_PARAM takes non-const pointers even for inputs, which the derivation only reads.
    static char empty = 0;
    return view.isEmpty() ? &empty : const_cast<char *>(view.data());
}

std::expected<SecureBytes, KDFError> runKdf(const char *algorithm, OSSL_PARAM *parameters, int length)
{
    // Tested before the cast to size_t, which would turn -1 into a huge allocation.
    if (length <= 0)
        return std::unexpected(KDFError {KDFError::Code::derivationFailed, -1});
    Kdf kdf(EVP_KDF_fetch(nullptr, algorithm, nullptr), &EVP_KDF_free);
    if (!kdf)
        return std::unexpected(failure());
    KdfContext context(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    SecureBytes out {std::size_t(length)};
    // The parameters are applied to the context by the derive call itself, so they need no
    // separate step.
    if (!context || EVP_KDF_derive(context.get(), out.data(), out.size(), parameters) != 1)
        return std::unexpected(failure());
    return out;
}
} // namespace

namespace KeyDerivation {

std::expected<QByteArray, KDFError> randomSalt(const RandomSource &random)
{
    QByteArray salt(saltLength, Qt::Uninitialized);
    if (!random.fill({reinterpret_cast<unsigned char *>(salt.data()), std::size_t(saltLength)}))
        return std::unexpected(KDFError {KDFError::Code::randomSourceFailed, 0});
    return salt;
}

std::expected<SecureBytes, KDFError> pbkdf2SHA256(const QString &password, QByteArrayView salt,
                                                  std::uint32_t iterations, int keyLength)
{
    // The UTF-8 form is a second copy of the password. It is wiped below before the result is
    // returned, whether or not the derivation worked; the caller's QString is left alone.
    QByteArray passwordBytes = password.toUtf8();
    auto result = pbkdf2SHA256(QByteArrayView(passwordBytes), salt, iterations, keyLength);
    wipeMemory(passwordBytes.data(), std::size_t(passwordBytes.size()));
    return result;
}

std::expected<SecureBytes, KDFError> pbkdf2SHA256(QByteArrayView passwordBytes, QByteArrayView salt,
                                                  std::uint32_t iterations, int keyLength)
{
    if (keyLength <= 0)
        return std::unexpected(KDFError {KDFError::Code::derivationFailed, -1});
    // With iterations at 0 derive returns false, so the caller gets derivationFailed and not a
    // key.
    SecureBytes out {std::size_t(keyLength)};
    // The fast path gives OpenSSL's bytes exactly (checked on first use) at the speed of the hardware.
    if (!Pbkdf2Sha256::derive(passwordBytes, salt, iterations, out.span()))
        return std::unexpected(failure());
    return out;
}

std::expected<SecureBytes, KDFError> hkdfSHA256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info,
                                                int length)
{
    char digest[] = "SHA256";
    // Room for digest, key, salt, info and the end marker. Absent inputs are skipped, not left as
    // gaps: for keyWrapKey, which passes no salt, the end marker lands at index 3.
    OSSL_PARAM parameters[5];
    int count = 0;
    // Length 0 makes OpenSSL measure the string itself.
    parameters[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    parameters[count++]
        = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableBytes(inputKey), std::size_t(inputKey.size()));
    // Without a salt HKDF uses HashLen zero bytes, which is what an empty salt means.
    if (!salt.isEmpty())
        parameters[count++]
            = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableBytes(salt), std::size_t(salt.size()));
    if (!info.isEmpty())
        parameters[count++]
            = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutableBytes(info), std::size_t(info.size()));
    parameters[count] = OSSL_PARAM_construct_end();
    return runKdf("HKDF", parameters, length);
}

std::expected<SecureBytes, KDFError> keyWrapKey(const QString &password, QByteArrayView salt, std::uint32_t iterations)
{
    // The iteration count slows down only this step; HKDF then binds the result to its purpose
    // through the label. A change to salt, count, label or length gives a different key, so keys
    // wrapped earlier would no longer unwrap.
    const auto intermediate = pbkdf2SHA256(password, salt, iterations, 32);
    if (!intermediate)
        return std::unexpected(intermediate.error());
    return hkdfSHA256(intermediate->view(), {}, VaultCrypto::wrapAADPrefixBytes(), 32);
}

} // namespace KeyDerivation
