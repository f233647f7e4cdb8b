#pragma once

#include "Crypto/RandomSource.h"

#include <QUuid>

#include <cstdint>
#include <optional>
#include <utility>

// Uniform draws over a secure random source, shared by the generators. Every draw gives nothing
// when the source fails, so that a caller can never go on with a value that was not random.
namespace SecureDraw {

// One 64-bit word straight from the source.
[[nodiscard]] std::optional<std::uint64_t> word(const RandomSource &random);

// An index uniformly from [0, count), count > 0, by multiply-and-reject (Lemire): the high half of
// word × count is the index, and words whose low half falls below 2^64 mod count are redrawn.
[[nodiscard]] std::optional<std::uint64_t> index(std::uint64_t count, const RandomSource &random);

// A real number uniformly from the closed range [low, high].
[[nodiscard]] std::optional<double> real(double low, double high, const RandomSource &random);

// A fair yes/no.
[[nodiscard]] std::optional<bool> coin(const RandomSource &random);

// A random (version 4, RFC 9562) UUID.
[[nodiscard]] std::optional<QUuid> uuid(const RandomSource &random);

// Fisher–Yates over any container with size() and operator[]; false (contents then partly
// shuffled) when the source fails.
template<typename Container> [[nodiscard]] bool shuffle(Container &items, const RandomSource &random)
{
    for (auto i = items.size(); i > 1; --i) {
        const auto j = index(static_cast<std::uint64_t>(i), random);
        if (!j)
            return false;
        using std::swap;
        swap(items[i - 1], items[static_cast<decltype(i)>(*j)]);
    }
    return true;
}

} // namespace SecureDraw
