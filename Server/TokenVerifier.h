#pragma once

#include <array>
#include <string_view>

// Checks "Authorization" header values against the configured token. Both sides are hashed with SHA-256
// and the digests compared with CRYPTO_memcmp, so the time taken depends on neither the token's content
// nor its length.
class TokenVerifier
{
public:
    explicit TokenVerifier(std::string_view token);

    // True for "Bearer " (the scheme in any case) followed by exactly the token.
    [[nodiscard]] bool acceptsAuthorization(std::string_view headerValue) const;

private:
    std::array<unsigned char, 32> m_tokenDigest {};
};
