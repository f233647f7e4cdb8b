/*
 * Decides whether an Authorization header carries the configured token. The constructor keeps just
 * the token's digest, and acceptsAuthorization matches the scheme, hashes the remainder and
 * compares the two digests.
 */
#include "TokenVerifier.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace {

std::array<unsigned char, 32> sha256(std::string_view data)
{
    std::array<unsigned char, 32> digest {};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1
        || length != digest.size()) {
        // Only reachable when libcrypto itself is broken; the request handler answers 500.
        throw std::runtime_error("SHA-256 failed");
    }
    return digest;
}

} // namespace

TokenVerifier::TokenVerifier(std::string_view token)
    : m_tokenDigest(sha256(token))
{
}

bool TokenVerifier::acceptsAuthorization(std::string_view headerValue) const
{
    constexpr std::string_view scheme = "bearer ";
    if (headerValue.size() < scheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = headerValue[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != scheme[i]) {
            return false;
        }
    }
    // The remainder is hashed untrimmed: with two spaces after "Bearer", the second counts as part
    // of the token. Equal digest sizes let CRYPTO_memcmp run over a fixed 32 bytes.
    const auto presented = sha256(headerValue.substr(scheme.size()));
    return CRYPTO_memcmp(presented.data(), m_tokenDigest.data(), m_tokenDigest.size()) == 0;
}
