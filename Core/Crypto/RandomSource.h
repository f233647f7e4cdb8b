#pragma once

#include <span>

// Where salts, keys, nonces, identifiers and generated passwords take their randomness from.
// Injected so that tests can make it fail; production code uses system().
class RandomSource
{
public:
    virtual ~RandomSource() = default;
    // Fills the whole buffer or returns false; a failure must never leave weak bytes in use.
    [[nodiscard]] virtual bool fill(std::span<unsigned char> buffer) const = 0;

    // OpenSSL's RAND_bytes.
    static const RandomSource &system();
};
