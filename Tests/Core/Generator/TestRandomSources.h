#pragma once

#include "Crypto/RandomSource.h"

#include <openssl/rand.h>

#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

// Random sources for the generator tests. The generators take their source as a parameter, so the
// tests can run them on real randomness, on a reproducible stream, or on a source that fails.

// OpenSSL's CSPRNG, for property checks over many real draws.
class OpenSslRandom : public RandomSource
{
public:
    bool fill(std::span<unsigned char> buffer) const override
    {
        return RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) == 1;
    }
};

// SplitMix64 from a fixed seed: the same stream on every run, so statistical checks cannot flake.
class SeededRandom : public RandomSource
{
public:
    explicit SeededRandom(std::uint64_t seed)
        : m_state(seed)
    {
    }

    bool fill(std::span<unsigned char> buffer) const override
    {
        for (std::size_t done = 0; done < buffer.size(); done += sizeof(std::uint64_t)) {
            const std::uint64_t word = next();
            std::memcpy(buffer.data() + done, &word, std::min(sizeof word, buffer.size() - done));
        }
        return true;
    }

private:
    std::uint64_t next() const
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    mutable std::uint64_t m_state;
};

class FailingRandom : public RandomSource
{
public:
    bool fill(std::span<unsigned char>) const override { return false; }
};

// Passes the first `budget` requests on to another source and fails every later one; counts them.
class LimitedRandom : public RandomSource
{
public:
    LimitedRandom(const RandomSource &inner, int budget)
        : m_inner(inner)
        , m_remaining(budget)
    {
    }

    bool fill(std::span<unsigned char> buffer) const override
    {
        ++m_requests;
        if (m_remaining <= 0)
            return false;
        --m_remaining;
        return m_inner.fill(buffer);
    }
    int requests() const { return m_requests; }

private:
    const RandomSource &m_inner;
    mutable int m_remaining;
    mutable int m_requests = 0;
};

// Hands out the given 64-bit words, one per request (in the byte order the generators read them),
// then fails.
class ScriptedRandom : public RandomSource
{
public:
    explicit ScriptedRandom(QList<std::uint64_t> words)
        : m_words(std::move(words))
    {
    }

    bool fill(std::span<unsigned char> buffer) const override
    {
        if (m_used >= m_words.size() || buffer.size() != sizeof(std::uint64_t))
            return false;
        std::memcpy(buffer.data(), &m_words[m_used++], sizeof(std::uint64_t));
        return true;
    }
    qsizetype used() const { return m_used; }

private:
    QList<std::uint64_t> m_words;
    mutable qsizetype m_used = 0;
};

// A source stuck on one value, as a broken device might be.
class ConstantRandom : public RandomSource
{
public:
    bool fill(std::span<unsigned char> buffer) const override
    {
        std::memset(buffer.data(), 0, buffer.size());
        return true;
    }
};
