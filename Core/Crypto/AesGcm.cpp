/*
 * Seals and opens boxes with OpenSSL's AES-256-GCM. Both functions share one layout: for 100 bytes
 * of plaintext the box has 128, with the nonce at 0 to 11, the ciphertext at 12 to 111 and the tag
 * at 112 to 127. OpenSSL fixes the order of calls: key and nonce, associated data, text, then the
 * final step, with the tag read after it when sealing and set before it when opening. Any failing
 * step ends in nullopt, never in a partial result.
 */
#include "Crypto/AesGcm.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace {
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}
} // namespace

namespace AesGcm {

std::optional<QByteArray> seal(const SecureBytes &key, QByteArrayView plaintext, QByteArrayView associatedData,
                               const RandomSource &random)
{
    // EVP takes lengths as int, so larger inputs are refused before the casts below. The limit
    // subtracts the overhead instead of adding it to the size, which cannot overflow.
    if (key.size() != keyLength || plaintext.size() > INT_MAX - overhead || associatedData.size() > INT_MAX)
        return std::nullopt;
    // Left uninitialised because nonce, ciphertext and tag together overwrite every byte before
    // the box is returned.
    QByteArray box(plaintext.size() + overhead, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(box.data());
    // The nonce is written straight to the front of the box, and the initialisation below reads it
    // from there.
    if (!random.fill({out, std::size_t(nonceLength)}))
        return std::nullopt;

    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), out) != 1)
        return std::nullopt;
    // A null output pointer marks the input as associated data: it is authenticated but not stored
    // in the box, so open must be given the same bytes.
    if (!associatedData.isEmpty()
        && EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(associatedData), int(associatedData.size())) != 1)
        return std::nullopt;
    if (!plaintext.isEmpty()
        && EVP_EncryptUpdate(context.get(), out + nonceLength, &length, bytes(plaintext), int(plaintext.size())) != 1)
        return std::nullopt;
    // GCM adds no padding, so this writes no bytes; it completes the tag, which can be fetched
    // only afterwards.
    if (EVP_EncryptFinal_ex(context.get(), out + nonceLength + plaintext.size(), &length) != 1)
        return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagLength, out + nonceLength + plaintext.size()) != 1)
        return std::nullopt;
    return box;
}

std::optional<SecureBytes> open(const SecureBytes &key, QByteArrayView box, QByteArrayView associatedData)
{
    // The lower bound keeps ciphertextLength from going negative. A box of exactly 28 bytes is
    // valid and opens to empty plaintext if its tag matches.
    if (key.size() != keyLength || box.size() < overhead || box.size() > INT_MAX || associatedData.size() > INT_MAX)
        return std::nullopt;
    const qsizetype ciphertextLength = box.size() - overhead;
    const unsigned char *nonce = bytes(box);
    const unsigned char *ciphertext = nonce + nonceLength;
    // A copy, because the control call that sets the tag takes a non-const pointer.
    QByteArray tag = box.sliced(nonceLength + ciphertextLength).toByteArray();

    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1)
        return std::nullopt;
    if (!associatedData.isEmpty()
        && EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(associatedData), int(associatedData.size())) != 1)
        return std::nullopt;
    SecureBytes plaintext {std::size_t(ciphertextLength)};
    // The bytes written here are not yet authenticated and must not be used before the final step
    // succeeds.
    if (ciphertextLength > 0
        && EVP_DecryptUpdate(context.get(), plaintext.data(), &length, ciphertext, int(ciphertextLength)) != 1)
        return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagLength, tag.data()) != 1)
        return std::nullopt;
    // Final verifies the tag; on a mismatch the decrypted bytes are discarded (and wiped) with plaintext.
    if (EVP_DecryptFinal_ex(context.get(), plaintext.data() + ciphertextLength, &length) != 1)
        return std::nullopt;
    return plaintext;
}

} // namespace AesGcm
