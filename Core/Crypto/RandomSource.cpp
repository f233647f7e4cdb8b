/*
 * Adapts OpenSSL's generator to the RandomSource interface and hands out one shared, stateless
 * instance for the whole process.
 */
#include "Crypto/RandomSource.h"

#include <openssl/rand.h>

#include <climits>

namespace {
class OpenSSLRandomSource final : public RandomSource
{
public:
    bool fill(std::span<unsigned char> buffer) const override
    {
        std::size_t offset = 0;
        while (offset < buffer.size()) {
            // RAND_bytes takes an int length, so a buffer above INT_MAX bytes is filled in several
            // calls.
            const std::size_t chunk = std::min<std::size_t>(buffer.size() - offset, INT_MAX);
            if (RAND_bytes(buffer.data() + offset, int(chunk)) != 1)
                return false;
            offset += chunk;
        }
        return true;
    }
};
} // namespace

const RandomSource &RandomSource::system()
{
    static const OpenSSLRandomSource source;
    return source;
}
